/*
 * Serialises an in-memory tune into one byte vector, front to back: header, sub-song starts,
 * positions, tracks, instruments, then names. The small helpers only append, so the order of the
 * calls is the file layout. The one exception is the name offset, which is known only at the end
 * and is patched into bytes 4 and 5.
 */
#include "writer.h"

namespace kel {
namespace {

// Keeps only the low eight bits, so callers mask fields that share a byte.
void Put(std::vector<uint8_t>& out, int32_t byte) {
    out.push_back(static_cast<uint8_t>(byte));
}

void PutWord(std::vector<uint8_t>& out, int32_t word) {
    Put(out, word >> 8);
    Put(out, word);
}

void PutName(std::vector<uint8_t>& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    Put(out, 0);
}

}  // namespace

std::vector<uint8_t> WriteTune(const AhxTune& tune, TuneWriteOptions options) {
    // The two trailing zeros hold the place of the name offset.
    std::vector<uint8_t> out = {'T', 'H', 'X', static_cast<uint8_t>(tune.revision), 0, 0};
    const int32_t positions = static_cast<int32_t>(tune.positions.size());
    // The last index is stored, not the count. An empty track table still gives 0, so one padded
    // track is written unless track0Empty is set.
    const int32_t lastTrack =
        tune.tracks.empty() ? 0 : static_cast<int32_t>(tune.tracks.size()) - 1;
    const int32_t instruments =
        tune.instruments.empty() ? 0 : static_cast<int32_t>(tune.instruments.size()) - 1;
    // The position count is split: 300 (0x12C) puts 1 in the low nibble here and 0x2C in the next
    // byte.
    Put(out, (options.track0Empty ? 0x80 : 0) | (((tune.tickMultiplier - 1) & 3) << 5) |
                 ((positions >> 8) & 0x0F));
    Put(out, positions);
    PutWord(out, tune.restartPosition);
    Put(out, tune.rowsPerTrack);
    Put(out, lastTrack);
    Put(out, instruments);
    Put(out, static_cast<int32_t>(tune.subsongStarts.size()));

    for (int32_t start : tune.subsongStarts) PutWord(out, start);
    for (const TunePosition& p : tune.positions) {
        for (int32_t c = 0; c < 4; ++c) {
            Put(out, p[c]);
            Put(out, p[4 + c]);
        }
    }
    for (int32_t t = 0; t <= lastTrack; ++t) {
        if (t == 0 && options.track0Empty) continue;
        for (int32_t r = 0; r < tune.rowsPerTrack; ++r) {
            // Stays at its defaults when the track or row is missing, which pads short tracks.
            TrackRow row;
            if (t < static_cast<int32_t>(tune.tracks.size()) &&
                r < static_cast<int32_t>(tune.tracks[t].size()))
                row = tune.tracks[t][r];
            // Three bytes per row, with the instrument split two bits and four: note 25,
            // instrument 18, command 12 gives 0x65, 0x2C.
            Put(out, (row.note << 2) | ((row.instrument >> 4) & 0x03));
            Put(out, ((row.instrument & 0x0F) << 4) | (row.command & 0x0F));
            Put(out, row.argument);
        }
    }
    for (int32_t i = 1; i <= instruments; ++i) {
        const TuneInstrument& ins = tune.instruments[i];
        Put(out, ins.volume);
        Put(out, ((ins.filterRate & 0x1F) << 3) | (ins.waveLength & 0x07));
        Put(out, ins.attackTicks);
        Put(out, ins.attackLevel);
        Put(out, ins.decayTicks);
        Put(out, ins.decayLevel);
        Put(out, ins.sustainTicks);
        Put(out, ins.releaseTicks);
        Put(out, ins.releaseLevel);
        Put(out, 0);
        Put(out, 0);
        Put(out, 0);
        // Bit 5 of filterRate did not fit beside waveLength above, so it travels in bit 7 here.
        Put(out, ((ins.filterRate & 0x20) << 2) | (ins.filterLimitA & 0x7F));
        Put(out, ins.vibratoDelay);
        Put(out,
            ((ins.cutToRelease & 1) << 7) | ((ins.cutTicks & 7) << 4) | (ins.vibratoDepth & 0x0F));
        Put(out, ins.vibratoRate);
        Put(out, ins.squareLimitA);
        Put(out, ins.squareLimitB);
        Put(out, ins.squareRate);
        Put(out, ins.filterLimitB & 0x3F);
        Put(out, ins.perfTicks);
        Put(out, static_cast<int32_t>(ins.perfSteps.size()));
        for (const PerfStep& s : ins.perfSteps) {
            // The waveform straddles two bytes: value 3 stores 1 here and sets bit 7 of the next.
            Put(out, ((s.command2 & 7) << 5) | ((s.command1 & 7) << 2) | ((s.waveform >> 1) & 3));
            Put(out, ((s.waveform & 1) << 7) | ((s.absolute & 1) << 6) | (s.note & 0x3F));
            Put(out, s.argument1);
            Put(out, s.argument2);
        }
    }
    const size_t nameOffset = out.size();
    out[4] = static_cast<uint8_t>(nameOffset >> 8);
    out[5] = static_cast<uint8_t>(nameOffset);
    PutName(out, tune.title);
    // Names carry no index, so they must follow the order of the instrument records.
    for (int32_t i = 1; i <= instruments; ++i) PutName(out, tune.instruments[i].name);
    return out;
}

}  // namespace kel
