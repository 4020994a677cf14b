// The whole engine on the bundled demo: its busiest frame against the floor of bare
// whole-frame copies and start-up to the first frame in process; as fresh `kel`
// processes in process_bench_posix.cpp.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "tests/support/bench_frames.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFramePixels = size_t{kClientWidth} * kClientHeight;
constexpr size_t kFrameBytes = kFramePixels * sizeof(uint32_t);
// Whole-frame copies of the bare floor benchmark (and buffers for the busiest frame's).
constexpr int kFrameMoves = 5;
constexpr uint32_t kMsPerFrame = 21;

fs::path DemoFolder() {
    return fs::path(KEL_BINARY_DIR) / "demo";
}
fs::path DemoData() {
    return DemoFolder() / "kel.dat";
}

using testing::CopyingPlatform;

struct DemoEngine {
    CopyingPlatform platform;
    std::unique_ptr<AudioDevice> audio;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EntrySource> source;
    uint32_t tick = 60000;

    bool Start(bool withSound, std::string& error) {
        if (withSound) {
            audio = CreateNullAudioDevice();
            platform.AttachAudio(audio.get());
        }
        engine = std::make_unique<Engine>(&platform, nullptr);
        StartOptions options;
        options.dataFile = DemoData().string();
        return StartUp(*engine, options, source, error);
    }
    void Frame() {
        tick += kMsPerFrame;
        platform.SetTick(tick);
        PaintFrame(*engine);
        if (audio) audio->AdvanceClock(kMsPerFrame);
    }
    ~DemoEngine() {
        if (engine) ShutDown(*engine);
        engine.reset();
        platform.AttachAudio(nullptr);
    }
};

int64_t Area(const PixelRect& r) {
    return r.Empty() ? 0 : int64_t{r.w} * r.h;
}

int64_t Overlap(const PixelRect& a, const PixelRect& b) {
    PixelRect inside;
    return Intersect(a, b, inside) ? Area(inside) : 0;
}

// Pixels a frame with both fades running really moves: the background copied back under
// where the last frame's layers and the redrawn global face lie (the rest of the back
// buffer still holds it), outside the page and status rectangles; the page and status
// blends over what the last frame left there; and the present of what changed.
size_t MovedPixels(const Engine& engine, int64_t presented) {
    const FrameMemory& m = engine.frameMemory;
    const Button& face = engine.buttons[0];
    RectList restored;
    for (const PixelRect& r :
         {m.scroller, m.countdown, m.jumpy, m.slideshow,
          PixelRect{face.imageX, face.imageY, face.frameWidth, face.frameHeight}})
        restored.Add(r);
    const PixelRect page = m.page;
    const PixelRect status = m.status;
    int64_t copied = 0;
    for (const PixelRect& r : restored) copied += Area(r) - Overlap(r, page) - Overlap(r, status);
    return static_cast<size_t>(copied + Area(page) + Area(status) + presented);
}

// Bare copies of `pixels` per frame, in pieces of at most a frame, from buffer to buffer.
double SecondsOfMoves(int frames, size_t pixels) {
    std::vector<std::vector<uint32_t>> buffers(kFrameMoves + 1,
                                               std::vector<uint32_t>(kFramePixels, 0x01020304u));
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        size_t left = pixels;
        for (size_t i = 0; left > 0; ++i) {
            const size_t n = std::min(left, kFramePixels);
            std::memcpy(buffers[(i + 1) % buffers.size()].data(),
                        buffers[i % buffers.size()].data(), n * sizeof(uint32_t));
            left -= n;
        }
        benchmark::DoNotOptimize(buffers.back().data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first document with every effect on: a global button's face drawn again on every
// frame (as while one animates; it lies beside the page, so the page is not laid out
// again for it), scroller, slideshow, jumpy text, countdown, and both fades held mid-way
// so every blend runs.
void BM_DemoBusiestFrame(benchmark::State& state) {
    DemoEngine demo;
    std::string error;
    if (!demo.Start(false, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    Engine& engine = *demo.engine;
    // Past the intro's first slide fade-in, with the mouse on "Programme".
    demo.platform.PushEvent({EventKind::MouseMove, 145, 320, 0, 0});
    for (int i = 0; i < 100; ++i) demo.Frame();
    const auto start = std::chrono::steady_clock::now();
    int64_t frames = 0;
    for (auto _ : state) {
        engine.pageFadeLevel = 128;
        engine.statusFadeLevel = 128;
        engine.buttons[0].lastDrawnFrame = -1;
        demo.Frame();
        benchmark::DoNotOptimize(demo.platform.screen);
        ++frames;
    }
    const double frameSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        double(frames);
    // The floor is the bytes this frame really moves, not five whole frames.
    const size_t moved = MovedPixels(engine, demo.platform.lastPresented);
    const double floorSeconds = SecondsOfMoves(200, moved) / 200.0;
    state.counters["moved_frames"] = double(moved) / double(kFramePixels);
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["x_floor"] = frameSeconds / floorSeconds;
    if ((engine.effectFlags & (kEffectText | kEffectScroll | kEffectJumpy | kEffectSlideshow)) !=
        (kEffectText | kEffectScroll | kEffectJumpy | kEffectSlideshow)) {
        state.SkipWithError("the demo does not run every effect");
    }
}
BENCHMARK(BM_DemoBusiestFrame)->Unit(benchmark::kMillisecond);

void BM_FrameCopyFloor(benchmark::State& state) {
    testing::FrameCopyFloor(state, kFrameMoves);
}
BENCHMARK(BM_FrameCopyFloor)->Unit(benchmark::kMillisecond);

// Open the demo's data file, run its configuration (fonts, pictures, buttons), build the
// surfaces, open the first document with its music and present the first frame.
void BM_DemoStartUpToFirstFrame(benchmark::State& state) {
    for (auto _ : state) {
        auto demo = std::make_unique<DemoEngine>();
        std::string error;
        if (!demo->Start(true, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        demo->Frame();
        benchmark::DoNotOptimize(demo->platform.screen);
        state.PauseTiming();
        demo.reset();  // shutdown is not part of start-up
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DemoStartUpToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
