// The whole engine on the bundled demo: its busiest frame against the floor of bare
// whole-frame copies, start-up to the first frame (in process, and as a fresh `kel`
// process), and the peak resident memory of `kel` touring every document.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "platform/audio.h"
#include "platform/platform.h"

extern char** environ;

namespace kel {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFramePixels = size_t{kClientWidth} * kClientHeight;
constexpr size_t kFrameBytes = kFramePixels * sizeof(uint32_t);
// Background to scratch, scratch to back buffer, page blend, status blend and present:
// the whole-frame moves of a frame with both fades running.
constexpr int kFrameMoves = 5;
constexpr uint32_t kMsPerFrame = 21;

fs::path DemoFolder() {
    return fs::path(KEL_BINARY_DIR) / "demo";
}
fs::path DemoData() {
    return DemoFolder() / "kel.dat";
}

// Presents with one copy of the changed rectangles, as an upload to a streaming texture would.
class CopyingPlatform : public HeadlessPlatform {
  public:
    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        HeadlessPlatform::Present(frame, changed);
        if (!Screen().empty()) screen = Screen().data();
    }
    const uint32_t* screen = nullptr;
};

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

double SecondsOfFrameCopies(int frames) {
    std::vector<std::vector<uint32_t>> buffers(kFrameMoves + 1,
                                               std::vector<uint32_t>(kFramePixels, 0x01020304u));
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        for (int i = 0; i < kFrameMoves; ++i) {
            std::memcpy(buffers[i + 1].data(), buffers[i].data(), kFrameBytes);
        }
        benchmark::DoNotOptimize(buffers.back().data());
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The first document with every effect on: the page laid out again on every frame
// (global buttons force it), a hovered global button animating, scroller, slideshow,
// jumpy text, countdown, and both fades held mid-way so every blend runs.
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
        demo.Frame();
        benchmark::DoNotOptimize(demo.platform.screen);
        ++frames;
    }
    const double frameSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
        double(frames);
    const double floorSeconds = SecondsOfFrameCopies(200) / 200.0;
    state.counters["floor_ms"] = floorSeconds * 1e3;
    state.counters["x_floor"] = frameSeconds / floorSeconds;
    if ((engine.effectFlags & (kEffectText | kEffectScroll | kEffectJumpy | kEffectSlideshow)) !=
        (kEffectText | kEffectScroll | kEffectJumpy | kEffectSlideshow)) {
        state.SkipWithError("the demo does not run every effect");
    }
}
BENCHMARK(BM_DemoBusiestFrame)->Unit(benchmark::kMillisecond);

void BM_FrameCopyFloor(benchmark::State& state) {
    std::vector<std::vector<uint32_t>> buffers(kFrameMoves + 1,
                                               std::vector<uint32_t>(kFramePixels, 0x01020304u));
    for (auto _ : state) {
        for (int i = 0; i < kFrameMoves; ++i) {
            std::memcpy(buffers[i + 1].data(), buffers[i].data(), kFrameBytes);
        }
        benchmark::DoNotOptimize(buffers.back().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameMoves * int64_t(kFrameBytes));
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

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
};

ChildRun RunKel(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    const std::string program = (fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel").string();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        rusage usage{};
        if (wait4(pid, &raw, 0, &usage) == pid) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            run.peakKb = usage.ru_maxrss;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A fresh `kel --headless` process on the demo, to the end of its first frame and out.
void BM_DemoFreshProcessFirstFrame(benchmark::State& state) {
    const std::vector<std::string> args = {
        "--headless", "--frames", "1", "--epoch", "1785000000", "--data", DemoData().string()};
    for (auto _ : state) {
        const ChildRun run = RunKel(args);
        if (run.status != 0) {
            state.SkipWithError("kel failed");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
}
BENCHMARK(BM_DemoFreshProcessFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Every document, every page, each kind of music, the scroller text action, full screen
// and back, pause, and the exit script, then the goodbye that closes the window.
std::string TourInput() {
    std::string input = "1 move 640 1016\n";
    int frame = 40;
    const auto add = [&](const std::string& line) {
        input += std::to_string(frame) + " " + line + "\n";
        frame += 60;
    };
    for (int page = 0; page < 3; ++page) add("key 39");
    add("click 145 320");  // Programme
    add("click 500 450");  // the page's own button to the competition rules, if one is there
    for (int page = 0; page < 3; ++page) add("key 39");
    add("rclick");
    add("rclick");
    add("click 145 368");  // Getting there
    for (int page = 0; page < 3; ++page) add("key 39");
    add("key 37");
    add("click 145 432");  // the module
    add("key 80");         // pause
    add("key 80");
    add("click 145 480");  // the stream
    add("click 145 592");  // greetings in the scroller
    add("key 122");        // full screen and back
    add("key 122");
    add("key 8");
    add("key 27");  // the exit script; its goodbye closes the window
    return input;
}

void BM_DemoTourPeakRss(benchmark::State& state) {
    const fs::path input = fs::temp_directory_path() / "kel_bench_engine_tour.txt";
    std::ofstream(input) << TourInput();
    const std::vector<std::string> args = {"--headless",   "--frames",   "4000",
                                           "--epoch",      "1785000000", "--input",
                                           input.string(), "--data",     DemoData().string()};
    ChildRun run;
    for (auto _ : state) {
        run = RunKel(args);
        if (run.status != 0) {
            state.SkipWithError("kel failed");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_rss_MB"] = double(run.peakKb) / 1024.0;
    fs::remove(input);
}
BENCHMARK(BM_DemoTourPeakRss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
