// Am - F - C - G at 120 beats a minute: filtered saw bass, a pulse-width lead, triangle
// arpeggios and noise/triangle drums on the fourth channel. Positions 0-3 are the intro
// without the lead; the tune loops from position 4, which is also sub-song 1.
#include "song.h"

#include <initializer_list>
#include <utility>

#include "writer.h"

namespace kel {
namespace {

// Builds the tune as a plain AhxTune record and has WriteTune turn it into the bytes of a module.
// MakeDemoTuneRecord fills instruments, then tracks, then the positions that name those tracks,
// and takes the counts from the finished lists at the end. MakeInstrument, Step and Notes keep the
// tables short. The enum values are the indexes into the lists, so their order and the lists must
// agree.
constexpr int32_t kRows = 32;

// Numbers start at 1, because 0 in a track row stands for no instrument. Slot 0 of the list stays
// unused.
enum Instrument : int32_t { kBass = 1, kLead, kArpMinor, kArpMajor, kKick, kSnare, kHat };
enum Track : int32_t {
    kSilence = 0,
    kBassLine,
    kMelodyAm,
    kArpMinorTrack,
    kArpMajorTrack,
    kDrums,
    kMelodyF,
    kMelodyC,
    kMelodyG,
    kTrackCount
};

struct Envelope {
    int32_t attackTicks, attackLevel, decayTicks, decayLevel, sustainTicks, releaseTicks,
        releaseLevel;
};

TuneInstrument MakeInstrument(const char* name, int32_t volume, int32_t waveLength, Envelope e,
                              std::vector<PerfStep> steps, int32_t perfTicks) {
    TuneInstrument ins;
    ins.name = name;
    ins.volume = volume;
    ins.waveLength = waveLength;
    ins.attackTicks = e.attackTicks;
    ins.attackLevel = e.attackLevel;
    ins.decayTicks = e.decayTicks;
    ins.decayLevel = e.decayLevel;
    ins.sustainTicks = e.sustainTicks;
    ins.releaseTicks = e.releaseTicks;
    ins.releaseLevel = e.releaseLevel;
    // With both limits equal a filter sweep has no range to move in. The bass sets its own pair
    // afterwards.
    ins.filterLimitA = 32;
    ins.filterLimitB = 32;
    ins.perfTicks = perfTicks;
    // Must come before the move below, which takes the steps away.
    ins.perfCount = static_cast<int32_t>(steps.size());
    ins.perfSteps = std::move(steps);
    return ins;
}

PerfStep Step(int32_t waveform, int32_t note, bool absolute = false, int32_t cmd1 = 0,
              int32_t arg1 = 0, int32_t cmd2 = 0, int32_t arg2 = 0) {
    PerfStep s;
    s.waveform = waveform;
    s.note = note;
    s.absolute = absolute ? 1 : 0;
    s.command1 = cmd1;
    s.argument1 = arg1;
    s.command2 = cmd2;
    s.argument2 = arg2;
    return s;
}

std::vector<TrackRow> Notes(int32_t instrument,
                            std::initializer_list<std::pair<int32_t, int32_t>> notes) {
    // Rows not listed stay blank. The row numbers are used as indexes unchecked and must be below
    // kRows.
    std::vector<TrackRow> track(kRows);
    for (auto [row, note] : notes) track[row] = {note, instrument, 0, 0};
    return track;
}

}  // namespace

AhxTune MakeDemoTuneRecord() {
    AhxTune tune;
    tune.title = "Pocket Invite";
    tune.revision = 1;
    tune.tickMultiplier = 1;
    tune.rowsPerTrack = kRows;
    tune.restartPosition = 4;
    tune.subsongStarts = {4};

    // Seven instruments and the unused slot 0.
    tune.instruments.resize(8);
    {
        // Saw bass through a low-pass sweep that runs the whole note.
        TuneInstrument bass = MakeInstrument("saw bass", 60, 4, {1, 64, 12, 44, 24, 24, 0},
                                             {Step(2, 0, false, 4, 0x10)}, 1);
        bass.filterLimitA = 30;
        bass.filterLimitB = 8;
        bass.filterRate = 4;
        tune.instruments[kBass] = bass;
    }
    {
        TuneInstrument lead = MakeInstrument("pulse lead", 52, 3, {4, 48, 16, 36, 30, 40, 10},
                                             {Step(3, 0, false, 3, 0x20, 4, 0x01)}, 1);
        lead.squareLimitA = 0x3C;
        lead.squareLimitB = 0x08;
        lead.squareRate = 3;
        lead.vibratoDelay = 10;
        lead.vibratoDepth = 4;
        lead.vibratoRate = 6;
        lead.cutTicks = 2;
        lead.cutToRelease = 1;
        tune.instruments[kLead] = lead;
    }
    const Envelope pad{1, 48, 30, 30, 200, 10, 0};
    // The step notes are relative to the note played, with 1 as the note itself. So 1, 4, 8, 13
    // are 0, 3, 7 and 12 semitones up, a minor chord with its octave; the major one has 5 in place
    // of 4, which is 4 semitones.
    tune.instruments[kArpMinor] = MakeInstrument(
        "minor arp", 34, 2, pad, {Step(1, 1), Step(0, 4), Step(0, 8), Step(0, 13, false, 5, 0)}, 2);
    tune.instruments[kArpMajor] = MakeInstrument(
        "major arp", 34, 2, pad, {Step(1, 1), Step(0, 5), Step(0, 8), Step(0, 13, false, 5, 0)}, 2);
    tune.instruments[kKick] =
        MakeInstrument("kick", 64, 4, {1, 64, 8, 0, 0, 1, 0}, {Step(1, 30, true, 2, 30)}, 1);
    tune.instruments[kSnare] =
        MakeInstrument("snare", 56, 5, {1, 52, 10, 0, 0, 1, 0}, {Step(4, 35, true, 0, 45)}, 1);
    tune.instruments[kHat] =
        MakeInstrument("hat", 40, 5, {1, 30, 3, 0, 0, 1, 0}, {Step(4, 55, true, 0, 60)}, 1);

    // Every track starts as blank rows, and kSilence is left that way.
    tune.tracks.resize(kTrackCount, std::vector<TrackRow>(kRows));
    tune.tracks[kBassLine] =
        Notes(kBass, {{0, 22}, {6, 22}, {8, 34}, {12, 22}, {16, 22}, {22, 22}, {24, 34}, {28, 29}});
    tune.tracks[kMelodyAm] =
        Notes(kLead, {{0, 53}, {6, 49}, {8, 46}, {12, 49}, {16, 51}, {20, 49}, {24, 48}, {28, 44}});
    tune.tracks[kMelodyF] =
        Notes(kLead, {{0, 49}, {6, 46}, {8, 42}, {12, 46}, {16, 49}, {20, 51}, {24, 49}, {28, 46}});
    tune.tracks[kMelodyC] =
        Notes(kLead, {{0, 53}, {6, 49}, {8, 44}, {12, 49}, {16, 53}, {20, 56}, {24, 53}, {28, 51}});
    tune.tracks[kMelodyG] =
        Notes(kLead, {{0, 51}, {6, 48}, {8, 44}, {12, 48}, {16, 51}, {20, 48}, {24, 46}, {28, 44}});
    // A glide into the last note of the C phrase, and a volume swell on the G phrase.
    tune.tracks[kMelodyC][28] = {51, 0, 0x3, 0x10};
    tune.tracks[kMelodyG][2] = {0, 0, 0xA, 0x20};
    tune.tracks[kArpMinorTrack] = Notes(kArpMinor, {{0, 22}, {16, 22}});
    tune.tracks[kArpMajorTrack] = Notes(kArpMajor, {{0, 22}, {16, 22}});
    std::vector<TrackRow>& drums = tune.tracks[kDrums];
    // Even rows carry a drum: the kick on 0, 8, 16 and 24, the snare on 4, 12, 20 and 28, and the
    // hat on the eight between them. Odd rows stay blank.
    for (int32_t r = 0; r < kRows; r += 2) {
        const int32_t beat = r % 8;
        drums[r] = beat == 0   ? TrackRow{20, kKick, 0, 0}
                   : beat == 4 ? TrackRow{30, kSnare, 0, 0}
                               : TrackRow{40, kHat, 0, 0};
    }
    // Set after the loop, since the loop writes row 0 with an empty command.
    drums[0].command = 0xF;  // tempo: six ticks a row
    drums[0].argument = 6;

    // Am, F, C, G: the bass and arpeggio tracks are written on A and transposed.
    struct Chord {
        int32_t arpTrack, transpose, melody;
    };
    // The bass note 22 is an A; -4 makes it 18, an F, 3 makes it 25, a C, and -2 makes it 20, a G.
    const Chord chords[4] = {{kArpMinorTrack, 0, kMelodyAm},
                             {kArpMajorTrack, -4, kMelodyF},
                             {kArpMajorTrack, 3, kMelodyC},
                             {kArpMajorTrack, -2, kMelodyG}};
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (const Chord& chord : chords) {
            // The first pass gives positions 0 to 3 and the second 4 to 7, so restartPosition and
            // the sub-song start, both 4, point at the first position with the lead.
            const int32_t lead = pass == 0 ? kSilence : chord.melody;
            // Four tracks, then their four transposes. The melodies are written at their sounding
            // pitch and the drums keep theirs, so both get 0.
            tune.positions.push_back(
                {kBassLine, lead, chord.arpTrack, kDrums, chord.transpose, 0, chord.transpose, 0});
        }
    }
    tune.positionCount = static_cast<int32_t>(tune.positions.size());
    // The highest track number, 8, not the number of tracks. The instrument count likewise leaves
    // out slot 0 and comes to 7.
    tune.lastTrack = kTrackCount - 1;
    tune.instrumentCount = static_cast<int32_t>(tune.instruments.size()) - 1;
    tune.subsongCount = static_cast<int32_t>(tune.subsongStarts.size());
    return tune;
}

std::vector<uint8_t> MakeDemoTune() {
    // track0Empty is true to the record as long as kSilence, track 0, holds no notes.
    return WriteTune(MakeDemoTuneRecord(), {.track0Empty = true});
}

}  // namespace kel
