// Small tune authoring helpers for the replayer tests: tunes are built as records,
// written to module bytes and loaded back, so every test also goes through the loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "music/ahx/ahx.h"
#include "tests/support/tunes.h"
#include "writer.h"

namespace kel::test {

// One bank for the whole test program; building it is the slow part of a sequencer.
inline const WaveformBank& SharedBank() {
    static const std::unique_ptr<WaveformBank> bank = [] {
        auto b = std::make_unique<WaveformBank>();
        BuildWaveforms(*b);
        return b;
    }();
    return *bank;
}

using testing::AddInstrument;
using testing::EmptyTune;
using testing::HeldInstrument;
using testing::Perf;

// A sequencer over the shared bank with `tune` loaded from its module bytes and
// sub-song `subsong` started.
struct Player {
    AhxSequencer seq;

    explicit Player(const AhxTune& tune, int32_t subsong = 0, TuneWriteOptions options = {}) {
        seq.PrepareWaveforms(&SharedBank());
        const std::vector<uint8_t> bytes = WriteTune(tune, options);
        EXPECT_TRUE(seq.LoadTune(bytes.data(), bytes.size()));
        EXPECT_TRUE(seq.StartSubsong(subsong));
    }
    void Ticks(int32_t n) {
        for (int32_t i = 0; i < n; ++i) seq.PlayTick();
    }
    SeqChannel& Ch(int32_t c = 0) { return seq.channels[c]; }
};

}  // namespace kel::test
