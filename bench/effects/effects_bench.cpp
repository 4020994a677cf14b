// The cost per frame of the effects against the bare text frame: a 600 x 400 scroller
// over a running slideshow backdrop, and a jumpy line with 200 letters in flight. Each
// effect also reports the heap allocations it made per frame, which should be none.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "gfx/text.h"
#include "platform/platform.h"
#include "render/image.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "render/slideshow.h"
#include "render/style.h"
#include "tests/support/allocations.h"
#include "tests/support/bench_frames.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

using testing::CopyingPlatform;

// A presentation with a background picture and a page of text, the fades finished.
struct Stage {
    CopyingPlatform platform;
    testing::MemorySource source;
    BackgroundWork work{WorkMode::Thread, false};
    Engine engine{&platform, &source};

    Stage() {
        engine.work = &work;
        source.Put("slide.bmp", testing::MakeBmp(320, 240, [](int32_t x, int32_t y) {
                       return static_cast<uint32_t>(x * 0x0D0B07 + y * 0x030517);
                   }));
        auto background = std::make_unique<Surface>(CreateDibSurface(kClientWidth, kClientHeight));
        for (int32_t y = 0; y < kClientHeight; ++y) {
            for (int32_t x = 0; x < kClientWidth; ++x) {
                background->At(x, y) =
                    0xFF000000u | uint32_t(x * 7 & 0xFF) << 16 | uint32_t(y & 0x3F);
            }
        }
        engine.pageArea.window = {100, 50, 1180, 974};
        engine.pendingBackground = std::move(background);
        BuildSurfaces(engine);
        engine.effectFlags = kEffectText;
        SelectStyleFont(engine, engine.pageSurface, 0, StyleRecord::SurfaceOnly);
        SetTextColour(engine.pageSurface, 0xE0E0E0);
        for (int32_t line = 0; line < 45; ++line) {
            TextOut(engine.pageSurface, 20, 20 + line * 20,
                    "The quick brown fox jumps over the lazy dog, again and again and again.");
        }
        engine.pageFadeLevel = kFadeOpaque;
        engine.statusFadeLevel = kFadeOpaque;
    }
    void NextTick() { platform.SetTick(platform.Tick() + 21); }
    // A slideshow of the slides `list` names, once through, in a 320 x 240 box at (x, y),
    // a change a second, the first due now.
    SlideshowState& ShowSlides(const char* list, int32_t x, int32_t y) {
        SlideshowState& show = engine.slideshow;
        show.text = testing::MakeText(list);
        show.cursor = TextOf(show.text);
        show.repeat = 1;
        show.x = x;
        show.y = y;
        show.sizex = 320;
        show.sizey = 240;
        show.delay = 1000;
        show.lastChange = static_cast<int32_t>(platform.Tick()) - show.delay;
        return show;
    }
};

void ReportAllocations(benchmark::State& state, int64_t before) {
    state.counters["allocs/frame"] =
        benchmark::Counter(static_cast<double>(testing::heapAllocations.load() - before),
                           benchmark::Counter::kAvgIterations);
}

void BM_BareTextFrame(benchmark::State& state) {
    Stage stage;
    for (int i = 0; i < 5; ++i) {
        StepLayers(stage.engine);
        ComposeFrame(stage.engine);
    }
    const int64_t before = testing::heapAllocations.load();
    for (auto _ : state) {
        stage.NextTick();
        StepLayers(stage.engine);
        ComposeFrame(stage.engine);
        benchmark::DoNotOptimize(stage.platform.screen);
    }
    ReportAllocations(state, before);
}
BENCHMARK(BM_BareTextFrame)->Unit(benchmark::kMicrosecond);

void BM_ScrollerOverSlideshow(benchmark::State& state) {
    Stage stage;
    Engine& e = stage.engine;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "A line of the credits, number " + std::to_string(i) + "\n";
    ScrollerState& s = e.scroller;
    s.text = testing::MakeText(text);
    s.cursor = TextOf(s.text);
    s.x = 340;
    s.y = 300;
    s.textBox = {0, 0, 600, 400};
    s.lineHeight = 26;
    s.speed = 2;
    s.colour = 0xFFFFFF;
    // Changes every second: fades in and out run all the time.
    SlideshowState& show = stage.ShowSlides("slide.bmp\nslide.bmp\n", 140, 80);
    for (int i = 0; i < 20; ++i) {
        stage.NextTick();
        StepScroller(e);
        DrawScroller(e);
    }
    const int64_t before = testing::heapAllocations.load();
    int64_t loads = 0;
    for (auto _ : state) {
        stage.NextTick();
        const Surface* slide = show.slide.get();
        StepScroller(e);
        DrawScroller(e);
        loads += show.slide.get() != slide;
        benchmark::DoNotOptimize(e.backBuffer.pixels.data());
    }
    // A slide change decodes a picture; that is the one allocation the schedule makes.
    state.counters["slide loads/frame"] =
        benchmark::Counter(static_cast<double>(loads), benchmark::Counter::kAvgIterations);
    ReportAllocations(state, before);
}
BENCHMARK(BM_ScrollerOverSlideshow)->Unit(benchmark::kMicrosecond);

void BM_JumpyLine200Letters(benchmark::State& state) {
    Stage stage;
    Engine& e = stage.engine;
    JumpyState& j = e.jumpy;
    std::string text;
    for (int i = 0; i < 20; ++i) text += "Jumpy letters hop along the line! ";
    j.text = testing::MakeText(text);
    j.cursor = TextOf(j.text);
    // One letter a frame, 6 pixels apart, each living 200 frames.
    j.x = 40;
    j.y = 900;
    j.sizex = 1194;
    j.sizey = 60;
    j.speed = 6;
    j.charwidth = 6;
    j.gforce = 3;
    j.gforcex = 400;
    j.colour = 0xFFFF00;
    for (int i = 0; i < 250; ++i) StepJumpyText(e);
    const int64_t before = testing::heapAllocations.load();
    int64_t letters = 0;
    for (auto _ : state) {
        StepJumpyText(e);
        DrawJumpyText(e);
        letters += LettersInFlight(e);
        benchmark::DoNotOptimize(e.backBuffer.pixels.data());
    }
    state.counters["letters"] =
        benchmark::Counter(static_cast<double>(letters), benchmark::Counter::kAvgIterations);
    ReportAllocations(state, before);
}
BENCHMARK(BM_JumpyLine200Letters)->Unit(benchmark::kMicrosecond);

// The frame in which a 4096 x 4096 slide takes the place of another, against the 21 ms a
// frame has. The next slide is decoded on its own thread while the current one shows; the
// frames between changes stand in for the seconds they take in real time, so each waits
// for that decoding outside the timing. "decode ms" is what the change cost when the
// frame itself decoded.
void BM_SlideChange4096(benchmark::State& state) {
    Stage stage;
    Engine& e = stage.engine;
    const std::string big = testing::MakeBmp(4096, 4096, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(x * 0x010203 ^ y * 0x030201);
    });
    stage.source.Put("big1.bmp", big);
    stage.source.Put("big2.bmp", big);
    e.effectFlags = kEffectText | kEffectSlideshow;
    SlideshowState& show = stage.ShowSlides("big1.bmp\nbig2.bmp\n", 500, 300);
    const auto decodeStart = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(LoadPicture(e, "big1.bmp"));
    const double decodeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - decodeStart)
            .count();
    // The first slide is asked for on the frame it is due; from the second on they come ahead.
    while (!show.slide) {
        show.next.Finish();
        stage.NextTick();
        StepLayers(e);
        ComposeFrame(e);
    }
    double worst = 0;
    for (auto _ : state) {
        for (;;) {
            show.next.Finish();
            const Surface* before = show.slide.get();
            stage.NextTick();
            const auto start = std::chrono::steady_clock::now();
            StepLayers(e);
            ComposeFrame(e);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (show.slide && show.slide.get() != before) {
                state.SetIterationTime(seconds);
                worst = std::max(worst, seconds * 1000);
                break;
            }
        }
    }
    state.counters["worst ms"] = worst;
    state.counters["decode ms"] = decodeMs;
    e.slideshow = SlideshowState{};
}
BENCHMARK(BM_SlideChange4096)->UseManualTime()->Iterations(6)->Unit(benchmark::kMillisecond);

// A 4096 x 4096 picture like a photograph (smooth colours, some grain), as SDL_image's
// encoders write it: PNG, or JPEG at quality 90. Made once.
const std::string& BigSlide(bool jpeg) {
    static std::string encoded[2];
    std::string& bytes = encoded[jpeg ? 1 : 0];
    if (!bytes.empty()) return bytes;
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, 4096, 4096, 32, SDL_PIXELFORMAT_ARGB8888);
    uint32_t grain = 12345;
    for (int32_t y = 0; y < 4096; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int32_t x = 0; x < 4096; ++x) {
            grain = grain * 1103515245u + 12345u;
            const uint32_t g = (grain >> 24) & 0x0F;
            row[x] = 0xFF000000u | ((x >> 4) + g) << 16 | ((y >> 4) + g) << 8 | ((x + y) >> 5);
        }
    }
    bytes.assign(size_t{96} << 20, '\0');
    SDL_RWops* rw = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    const int ok = jpeg ? IMG_SaveJPG_RW(s, rw, 0, 90) : IMG_SavePNG_RW(s, rw, 0);
    bytes.resize(ok == 0 ? static_cast<size_t>(SDL_RWtell(rw)) : 0);
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return bytes;
}

// Slide changes between 4096 x 4096 PNG or JPEG slides (arguments: 0 PNG, 1 JPEG; 0 the
// work's thread, 1 slices between frames), one change a second, frames run as they would
// be: on the thread, each frame is followed by the rest of its 21 ms asleep; in slices, by a
// slice of up to 4 ms of that rest. "frame ms" is the longest frame, "with slice ms" the
// longest frame together with the slice after it, both against the 21 ms a frame has;
// "frames a change" how many frames each change took, its decode included; the "cpu"
// counters are the same in the frame thread's CPU time.
void BM_SlideChangeDecoding(benchmark::State& state) {
    const bool jpeg = state.range(0) == 1;
    const bool sliced = state.range(1) == 1;
    const std::string& bytes = BigSlide(jpeg);
    if (bytes.empty()) {
        state.SkipWithError("the picture could not be encoded");
        return;
    }
    // Read from a data file as the player reads it: a plain entry comes as it is decoded.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() /
        ("kel_bench_slides_" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".dat");
    const std::vector<uint8_t> data(bytes.begin(), bytes.end());
    if (!testing::WriteDataFile(
            file, {{"big1", data, Packing::kPlain}, {"big2", data, Packing::kPlain}})) {
        state.SkipWithError("the data file could not be written");
        return;
    }
    const std::unique_ptr<ArchiveSource> archive = OpenArchiveSource(file.string());
    if (!archive) {
        std::filesystem::remove(file);
        state.SkipWithError("the data file could not be opened");
        return;
    }
    Stage stage;
    Engine& e = stage.engine;
    e.archive = archive.get();
    BackgroundWork slices(WorkMode::Slices, false);
    if (sliced) e.work = &slices;
    e.effectFlags = kEffectText | kEffectSlideshow;
    SlideshowState& show = stage.ShowSlides("big1\nbig2\n", 500, 300);
    using Clock = std::chrono::steady_clock;
    const auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };
    double worstFrame = 0, worstWithSlice = 0;
    int64_t frames = 0, changes = 0;
    // The frame thread's own CPU time as well: on a loaded machine the wall clock also
    // counts the time other programs had the core.
    const auto cpuMs = [] {
#if defined(_WIN32)
        return 0.0;  // the wall clock only
#else
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
#endif
    };
    double worstFrameCpu = 0, worstWithSliceCpu = 0;
    const auto frame = [&] {
        stage.NextTick();
        const double cpuStart = cpuMs();
        const Clock::time_point start = Clock::now();
        StepLayers(e);
        ComposeFrame(e);
        const Clock::time_point drawn = Clock::now();
        const double cpuDrawn = cpuMs();
        const auto period = std::chrono::milliseconds(21);
        if (sliced) {
            const auto left =
                std::chrono::duration_cast<std::chrono::microseconds>(period - (drawn - start));
            slices.RunSlices(std::clamp(left - std::chrono::milliseconds(1),
                                        std::chrono::microseconds(1000),
                                        std::chrono::microseconds(4000)));
        }
        const Clock::time_point end = Clock::now();
        const double cpuEnd = cpuMs();
        worstFrame = std::max(worstFrame, ms(drawn - start));
        worstWithSlice = std::max(worstWithSlice, ms(end - start));
        worstFrameCpu = std::max(worstFrameCpu, cpuDrawn - cpuStart);
        worstWithSliceCpu = std::max(worstWithSliceCpu, cpuEnd - cpuStart);
        if (!sliced && end - start < period) std::this_thread::sleep_for(period - (end - start));
        ++frames;
    };
    // The first slide, decoded as the change waits for it.
    while (!show.slide && frames < 5000) frame();
    if (!show.slide) {
        state.SkipWithError("the slide never came");
        e.slideshow = SlideshowState{};
        std::filesystem::remove(file);
        return;
    }
    // The first frames compose all of the window.
    worstFrame = worstWithSlice = worstFrameCpu = worstWithSliceCpu = 0;
    for (auto _ : state) {
        const Surface* before = show.slide.get();
        while (!show.slide || show.slide.get() == before) frame();
        ++changes;
    }
    state.counters["frame ms"] = worstFrame;
    state.counters["with slice ms"] = worstWithSlice;
    state.counters["frame cpu ms"] = worstFrameCpu;
    state.counters["with slice cpu ms"] = worstWithSliceCpu;
    state.counters["frames a change"] =
        static_cast<double>(frames) / static_cast<double>(changes + 1);
    e.slideshow = SlideshowState{};
    std::filesystem::remove(file);
}
BENCHMARK(BM_SlideChangeDecoding)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
