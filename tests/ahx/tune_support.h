// Small tune authoring helpers for the replayer tests: tunes are built as records,
// written to module bytes and loaded back, so every test also goes through the loader.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "music/ahx/ahx.h"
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

// A revision-1 tune of `positions` positions over `trackCount` empty tracks (every
// position plays track 0 on all channels) and no instruments.
inline AhxTune EmptyTune(int32_t rows = 4, int32_t positions = 1, int32_t trackCount = 1) {
    AhxTune tune;
    tune.title = "test";
    tune.revision = 1;
    tune.rowsPerTrack = rows;
    tune.tracks.assign(trackCount, std::vector<TrackRow>(rows));
    tune.positions.assign(positions, TunePosition{});
    tune.instruments.resize(1);
    return tune;
}

// Full volume at once and held: attack and decay reach 64, sustain is long.
inline TuneInstrument HeldInstrument(int32_t waveLength = 5) {
    TuneInstrument ins;
    ins.name = "held";
    ins.volume = 64;
    ins.waveLength = waveLength;
    ins.attackTicks = 1;
    ins.attackLevel = 64;
    ins.decayTicks = 1;
    ins.decayLevel = 64;
    ins.sustainTicks = 255;
    ins.releaseTicks = 1;
    ins.releaseLevel = 64;
    ins.filterLimitA = 32;
    ins.filterLimitB = 32;
    ins.perfTicks = 1;
    return ins;
}

inline int32_t AddInstrument(AhxTune& tune, TuneInstrument ins) {
    ins.perfCount = static_cast<int32_t>(ins.perfSteps.size());
    tune.instruments.push_back(std::move(ins));
    return static_cast<int32_t>(tune.instruments.size()) - 1;
}

inline PerfStep Perf(int32_t waveform, int32_t note = 0, int32_t cmd1 = 0, int32_t arg1 = 0,
                     int32_t cmd2 = 0, int32_t arg2 = 0, int32_t absolute = 0) {
    PerfStep s;
    s.waveform = waveform;
    s.note = note;
    s.absolute = absolute;
    s.command1 = cmd1;
    s.argument1 = arg1;
    s.command2 = cmd2;
    s.argument2 = arg2;
    return s;
}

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
