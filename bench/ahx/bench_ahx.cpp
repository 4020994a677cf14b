// Replayer speed: the waveform bank build, and rendering the four-channel demo tune
// as the wave-out pump does. "realtime" is seconds of audio rendered per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "music/ahx/ahx.h"
#include "song.h"

namespace {

void BM_BuildWaveforms(benchmark::State& state) {
    auto bank = std::make_unique<kel::WaveformBank>();
    for (auto _ : state) {
        kel::BuildWaveforms(*bank);
        benchmark::DoNotOptimize(bank->bytes.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildWaveforms)->Unit(benchmark::kMillisecond);

void BM_RenderDemoTune(benchmark::State& state) {
    const bool interpolate = state.range(0) != 0;
    const std::vector<uint8_t> tune = kel::MakeDemoTune();
    kel::AhxSequencer seq;
    seq.PrepareWaveforms();
    seq.LoadTune(tune.data(), tune.size());
    seq.StartSubsong(0);
    kel::PcmOutput out;
    out.Configure(44100, 16, 2, 1.0f);
    out.SetOption(1, interpolate ? 1 : 0);
    out.sequencer = &seq;
    std::vector<uint8_t> pcm(out.mixBuffer.size() * 2);
    constexpr int kBlocks = 250;  // ten seconds of audio
    for (auto _ : state) {
        for (int i = 0; i < kBlocks; ++i) {
            out.RenderBlock();
            kel::ConvertSums(out.mixBuffer.data(), out.mixBuffer.size(), 16, pcm.data());
        }
        benchmark::DoNotOptimize(pcm.data());
    }
    state.counters["realtime"] =
        benchmark::Counter(kBlocks * 0.04 * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderDemoTune)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
