// Audio cost per kind of music, and how soon a PLAYMP3 is heard.
//
// CPU share: the process CPU time spent to produce one second of audio through
// the null device, pulled in 21 ms frames as a headless run does; that is the share
// of one core the music takes while it plays in real time. Every sample is decoded
// or rendered inside the device's callback, so this is also the callback's cost.
//
// CallbackTime: the demo's own music (the packed demo's MP3, module and AHX tune),
// one callback for 10 ms of audio at a time, each timed: the median, the 99th
// percentile and the worst of 6,000 callbacks (a minute of music). Run it on one
// core: taskset -c 0 bench_music --benchmark_filter=CallbackTime
//
// TuneChange: what a page change with AHX music playing costs the frame thread;
// DemoPageChangeWithAhx: the whole frames of such page changes in the demo. The first
// PLAYMOD of a run also pays for libopenmpt's one-time set-up (open_first_ms).
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "engine/engine.h"
#include "fixtures.h"
#include "music/music.h"
#include "platform/audio.h"
#include "platform/platform.h"
#include "script/document.h"
#include "song.h"

namespace {

thread_local bool inRender = false;
std::atomic<int64_t> renderAllocations{0};

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

enum Kind { kMp3, kModule, kAhx };

bool Start(kel::testing::MusicRig& rig, Kind kind) {
    using kel::testing::MakeModule;
    rig.entries().Put("music.mp3", kel::testing::MakeToneMp3(10.0, 440));
    rig.entries().Put("music.mod", MakeModule(64));
    rig.entries().Put("music.ahx", kel::MakeDemoTune());
    if (!rig.Open("page.txt")) return false;
    if (kind == kAhx) return kel::PlayAhx(rig.engine(), "music.ahx") == 1;
    return kel::PlayLibraryMusic(
               rig.engine(), kind == kMp3 ? "music.mp3" : "music.mod", kel::OwnMusic::Replace,
               kind == kModule ? kel::MusicKind::Module : kel::MusicKind::Stream) != 0;
}

void CpuShare(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    kel::testing::MusicRig rig;
    if (!Start(rig, kind)) {
        state.SkipWithError("the music did not start (is lame installed?)");
        return;
    }
    rig.device().AdvanceClock(500);  // past start-up
    renderAllocations = 0;
    double cpu = 0;
    double audioSeconds = 0;
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        for (int frame = 0; frame < 48; ++frame) {  // about one second of frames
            inRender = true;
            rig.device().AdvanceClock(21);
            inRender = false;
        }
        cpu += ProcessCpuSeconds() - before;
        audioSeconds += 48 * 0.021;
    }
    state.counters["cpu_share_percent"] = 100.0 * cpu / audioSeconds;
    state.counters["render_allocations"] = double(renderAllocations.load());
}
BENCHMARK(CpuShare)
    ->Arg(kMp3)
    ->Arg(kModule)
    ->Arg(kAhx)
    ->ArgNames({"mp3_mod_ahx"})
    ->Unit(benchmark::kMillisecond);

// The demo's music files, as the build stages them for its data file.
kel::testing::Bytes DemoMusic(const char* name) {
    std::ifstream in(std::string(KEL_BINARY_DIR) + "/demo/stage/music/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void CallbackTime(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    kel::testing::MusicRig rig;
    const char* names[] = {"pad.mp3", "harbour.mod", "theme.ahx"};
    const kel::testing::Bytes bytes = DemoMusic(names[kind]);
    if (bytes.empty()) {
        state.SkipWithError("no demo music: build the demo first");
        return;
    }
    rig.entries().Put(names[kind], bytes);
    if (!rig.Open("page.txt")) return;
    const bool started =
        kind == kAhx ? kel::PlayAhx(rig.engine(), names[kind]) == 1
                     : kel::PlayLibraryMusic(
                           rig.engine(), names[kind], kel::OwnMusic::Replace,
                           kind == kModule ? kel::MusicKind::Module : kel::MusicKind::Stream) != 0;
    if (!started) {
        state.SkipWithError("the music did not start");
        return;
    }
    constexpr int kCallbacks = 6000;
    std::vector<double> times;
    times.reserve(kCallbacks);
    renderAllocations = 0;
    for (auto _ : state) {
        times.clear();
        for (int i = 0; i < kCallbacks; ++i) {
            const auto start = std::chrono::steady_clock::now();
            inRender = true;
            rig.device().AdvanceClock(10);
            inRender = false;
            times.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["max_us"] = times.back();
    state.counters["render_allocations"] = double(renderAllocations.load());
}
BENCHMARK(CallbackTime)
    ->Arg(kMp3)
    ->Arg(kModule)
    ->Arg(kAhx)
    ->ArgNames({"mp3_mod_ahx"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A page change with AHX music playing, on the frame thread: PLAYAHX of the demo's tune
// again (which stops the one playing) while SDL's audio thread (its dummy driver) plays
// it. Each call is timed; between calls the callback runs on.
void TuneChange(benchmark::State& state) {
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    std::string error;
    std::unique_ptr<kel::AudioDevice> device = kel::CreateSdlAudioDevice(error);
    const kel::testing::Bytes tune = DemoMusic("theme.ahx");
    if (!device || tune.empty()) {
        state.SkipWithError(device ? "no demo music: build the demo first" : error.c_str());
        return;
    }
    kel::testing::MemorySource entries;
    entries.Put("page.txt", "<p>");
    entries.Put("theme.ahx", tune);
    std::vector<double> times;
    {
        kel::Engine engine(nullptr, &entries);
        engine.audio = device.get();
        engine.music = kel::CreateMusicSystem(device.get());
        kel::OpenDocument(engine, "page.txt", 0);
        kel::PlayAhx(engine, "theme.ahx");
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            kel::PlayAhx(engine, "theme.ahx");
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            times.push_back(seconds * 1e6);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kel::ShutDownMusic(engine);
        kel::PopAllDocuments(engine);
    }
    std::sort(times.begin(), times.end());
    state.counters["p50_us"] = times[times.size() / 2];
    state.counters["p99_us"] = times[times.size() * 99 / 100];
    state.counters["max_us"] = times.back();
}
BENCHMARK(TuneChange)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(400);

// The same in the demo itself, frame by frame: the demo's first page plays its AHX
// tune; a page change opens the programme over it (its PLAYMOD stops the tune), and
// going back starts the tune again. Each frame that changes the music is timed, its
// whole work (input, steps, composition, present, and the sound of its 21 ms).
void DemoPageChangeWithAhx(benchmark::State& state) {
    const std::string data = std::string(KEL_BINARY_DIR) + "/demo/kel.dat";
    kel::HeadlessPlatform platform;
    std::unique_ptr<kel::AudioDevice> audio = kel::CreateNullAudioDevice();
    platform.AttachAudio(audio.get());
    auto engine = std::make_unique<kel::Engine>(&platform, nullptr);
    std::unique_ptr<kel::EntrySource> source;
    kel::StartOptions options;
    options.dataFile = data;
    std::string error;
    if (!kel::StartUp(*engine, options, source, error)) {
        state.SkipWithError(("the demo did not start: " + error).c_str());
        return;
    }
    uint32_t tick = 60000;
    const auto frame = [&] {
        tick += 21;
        platform.SetTick(tick);
        const auto start = std::chrono::steady_clock::now();
        kel::RunFrame(*engine, tick);
        audio->AdvanceClock(21);
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (int i = 0; i < 100; ++i) frame();
    std::vector<double> changes, opens;
    for (auto _ : state) {
        kel::OpenDocument(*engine, "programme.txt", 0);  // the tune stops at its layout
        opens.push_back(frame());
        for (int i = 0; i < 40; ++i) frame();
        kel::PopDocument(*engine);
        kel::PlayAhx(*engine, "music/theme.ahx");  // the tune again, as its page starts it
        changes.push_back(frame());
        for (int i = 0; i < 40; ++i) frame();
    }
    std::sort(changes.begin(), changes.end());
    state.counters["open_first_ms"] = opens.front();
    std::sort(opens.begin(), opens.end());
    state.counters["open_median_ms"] = opens[opens.size() / 2];
    state.counters["open_max_ms"] = opens.back();
    state.counters["back_median_ms"] = changes[changes.size() / 2];
    state.counters["back_max_ms"] = changes.back();
    kel::ShutDown(*engine);
    engine.reset();
    platform.AttachAudio(nullptr);
}
BENCHMARK(DemoPageChangeWithAhx)->Unit(benchmark::kMillisecond)->Iterations(20);

// A headless run's sound: 120 s of each kind pulled through the null device as fast as
// it can be made. Wall time above the CPU time it took would be time spent waiting.
void HeadlessRender(benchmark::State& state) {
    const Kind kind = Kind(state.range(0));
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        kel::testing::MusicRig rig;
        if (!Start(rig, kind)) {
            state.SkipWithError("the music did not start (is lame installed?)");
            return;
        }
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < 120 * 1000 / 21; ++frame) rig.device().AdvanceClock(21);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        wall += seconds;
        cpu += ProcessCpuSeconds() - cpuBefore;
        state.SetIterationTime(seconds);
    }
    state.counters["wall_s"] = wall / double(state.iterations());
    state.counters["cpu_s"] = cpu / double(state.iterations());
    state.counters["waiting_percent"] = cpu < wall ? 100.0 * (wall - cpu) / wall : 0.0;
}
BENCHMARK(HeadlessRender)
    ->Arg(kMp3)
    ->Arg(kModule)
    ->Arg(kAhx)
    ->ArgNames({"mp3_mod_ahx"})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// From the PLAYMP3 call until its first 10 ms of audio are ready to hand to the device
// (the device's own buffer, 4,096 frames or 93 ms, comes on top).
void TimeToFirstSound(benchmark::State& state) {
    const kel::testing::Bytes tone = kel::testing::MakeToneMp3(3.0, 440);
    for (auto _ : state) {
        kel::testing::MusicRig rig;
        rig.entries().Put("music.mp3", tone);
        if (!rig.Open("page.txt")) {
            state.SkipWithError("no document");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        if (kel::PlayLibraryMusic(rig.engine(), "music.mp3", kel::OwnMusic::Replace,
                                  kel::MusicKind::Stream) == 0) {
            state.SkipWithError("no stream (is lame installed?)");
            return;
        }
        rig.device().AdvanceClock(10);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
}
BENCHMARK(TimeToFirstSound)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

// Counts allocations on the rendering thread; the library's delete releases with free.
void* operator new(size_t size) {
    if (inRender) renderAllocations.fetch_add(1);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

BENCHMARK_MAIN();
