// AHX tunes built as records and written to module bytes, for the replayer, music and
// restart tests. Needs the tune writer (kel_ahxgen) linked.
#pragma once

#include <cstdint>
#include <vector>

#include "music/ahx/ahx.h"
#include "writer.h"

namespace kel::testing {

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

// Module bytes of one position: every channel plays `note` (1-60) on a held 32-sample
// square wave over `rows` rows, then the tune starts again.
inline std::vector<uint8_t> HeldSquareTune(int32_t note, int32_t rows) {
    AhxTune tune = EmptyTune(rows);
    tune.tracks[0][0] = TrackRow{note, 1, 0, 0};
    TuneInstrument square = HeldInstrument(3);
    square.squareLimitA = 32;
    square.squareLimitB = 32;
    square.perfSteps = {Perf(3)};
    AddInstrument(tune, square);
    tune.instrumentCount = 1;
    return WriteTune(tune);
}

}  // namespace kel::testing
