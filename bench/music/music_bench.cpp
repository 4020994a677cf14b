// Audio cost per kind of music, and how soon a PLAYMP3 is heard.
//
// CPU share: the process CPU time (decoder thread, AHX pump and the mixing, on
// every thread) spent to produce one second of audio through the null device,
// pulled in 21 ms frames as a headless run does; that is the share of one core
// the music takes while it plays in real time.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>

#include "fixtures.h"
#include "music/music.h"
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

// A headless run's sound: 120 s of each kind pulled through the null device as fast as
// it can be made. Wall time above the CPU time it took is time spent waiting for the
// decoder thread to notice that it is wanted.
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
// (the device's own buffer, 1,024 frames or 23 ms, comes on top).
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
