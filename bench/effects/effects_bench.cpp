// The cost per frame of the effects against the bare text frame: a 600 x 400 scroller
// over a running slideshow backdrop, and a jumpy line with 200 letters in flight. Each
// effect also reports the heap allocations it made per frame, which should be none.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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
#include "tests/support/entries.h"

namespace kel {
namespace {

// Presents with one copy of the changed rectangles, as an upload to a streaming texture would.
class CopyingPlatform : public HeadlessPlatform {
  public:
    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        HeadlessPlatform::Present(frame, changed);
        if (!Screen().empty()) screen = Screen().data();
    }
    const uint32_t* screen = nullptr;
};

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
    SlideshowState& show = e.slideshow;
    show.text = testing::MakeText("slide.bmp\nslide.bmp\n");
    show.cursor = TextOf(show.text);
    show.x = 140;
    show.y = 80;
    show.sizex = 320;
    show.sizey = 240;
    show.delay = 1000;
    show.repeat = 1;
    show.lastChange = static_cast<int32_t>(stage.platform.Tick()) - show.delay;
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
    SlideshowState& show = e.slideshow;
    show.text = testing::MakeText("big1.bmp\nbig2.bmp\n");
    show.cursor = TextOf(show.text);
    show.repeat = 1;
    show.x = 500;
    show.y = 300;
    show.sizex = 320;
    show.sizey = 240;
    show.delay = 1000;
    show.lastChange = static_cast<int32_t>(stage.platform.Tick()) - 1000;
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

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
