// Loads the input as an AHX module and, when it is accepted, renders two seconds of
// its main song and of its last sub-song, with interpolation on for the second.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "music/ahx/ahx.h"

namespace {

const kel::WaveformBank& Bank() {
    static const std::unique_ptr<kel::WaveformBank> bank = [] {
        auto b = std::make_unique<kel::WaveformBank>();
        kel::BuildWaveforms(*b);
        return b;
    }();
    return *bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::AhxSequencer seq;
    seq.PrepareWaveforms(&Bank());
    if (!seq.LoadTune(data, size)) return 0;
    kel::PcmOutput out;
    if (!out.Configure(44100, 16, 2, 1.0f)) return 0;
    out.sequencer = &seq;
    static uint8_t pcm[1764 * 2];
    for (int32_t subsong : {0, seq.tune.subsongCount}) {
        if (!seq.StartSubsong(subsong)) continue;
        for (int32_t block = 0; block < 50; ++block) {
            out.RenderBlock();
            kel::ConvertSums(out.mixBuffer.data(), out.mixBuffer.size(), 16, pcm);
        }
        out.SetOption(1, 1);
    }
    return 0;
}
