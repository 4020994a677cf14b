/*
 * Drives AhxSequencer one tick at a time on small tunes built in memory and compares channel
 * fields with values that can be worked out by hand. The usual pattern is a OneChannelTune with an
 * instrument, a command or two written into track 1, and a Player that starts it; Trace or Ticks
 * then runs the ticks and the fields are read back. A row lasts six ticks unless a command changes
 * that, so row 1 is first read on tick 6, counting from 0. Slides and envelopes build on the tick
 * before, hence the lists of values per tick.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "music/ahx/ahx.h"
#include "tune_support.h"

namespace kel {
namespace {

using test::AddInstrument;
using test::EmptyTune;
using test::HeldInstrument;
using test::Perf;
using test::Player;
using Ints = std::vector<int32_t>;

// Channel 0 plays track 1 (`rows` rows); the other channels play the empty track 0.
AhxTune OneChannelTune(int32_t rows = 16) {
    // The first four numbers of a position are the tracks of channels 0 to 3, the last four their
    // transposes. Track 0 stays empty, so what happens on channel 0 comes from track 1.
    AhxTune tune = EmptyTune(rows, 1, 2);
    tune.positions[0] = {1, 0, 0, 0, 0, 0, 0, 0};
    return tune;
}

// A field of channel 0 after each of `ticks` ticks.
template <typename Field>
Ints Trace(Player& p, int32_t ticks, Field field) {
    // Entry t is the state after tick t has run, so on the last tick of a row the row number
    // already shows the next one. The field function may ignore the channel and read the sequencer
    // instead, as the row trace does.
    Ints out;
    for (int32_t t = 0; t < ticks; ++t) {
        p.seq.PlayTick();
        out.push_back(field(p.Ch()));
    }
    return out;
}

TEST(SequencerTables, PeriodsAndVibratoSine) {
    EXPECT_EQ(NotePeriods[0], 0);
    EXPECT_EQ(NotePeriods[1], 3424);
    EXPECT_EQ(NotePeriods[25], 856);
    EXPECT_EQ(NotePeriods[36], 453);
    EXPECT_EQ(NotePeriods[60], 113);
    // An octave down doubles the period exactly for notes 25 to 36: 856 at 25, 1712 at 13, 3424 at
    // 1. Higher octaves are rounded and not checked this way: 453 / 4 is 113.25 and entry 60 holds
    // 113.
    for (int32_t n = 25; n <= 36; ++n) {
        EXPECT_EQ(NotePeriods[n - 12], 2 * NotePeriods[n]) << n;
        EXPECT_EQ(NotePeriods[n - 24], 4 * NotePeriods[n]) << n;
    }
    for (int32_t n = 2; n <= 60; ++n) EXPECT_LT(NotePeriods[n], NotePeriods[n - 1]) << n;
    for (int32_t k = 0; k < 64; ++k) {
        // The cast drops the fraction toward zero in both halves: entry 4 is 97, from 97.58, and
        // entry 36 is -97.
        EXPECT_EQ(VibratoSine[k], static_cast<int32_t>(255.0 * std::sin(2 * M_PI * k / 64))) << k;
    }
    EXPECT_EQ(VibratoSine[16], 255);
    EXPECT_EQ(VibratoSine[48], -255);
}

TEST(SequencerTables, NoiseOffsetGenerator) {
    // The generator keeps its whole state in the argument and changes it on each call. State 0 is
    // a usable start: the first offset is 0, but the second is already 6.
    uint32_t state = 0;
    Ints offsets;
    for (int32_t i = 0; i < 8; ++i) offsets.push_back(NextNoiseOffset(state));
    EXPECT_EQ(offsets, (Ints{0, 6, 1038, 1050, 162, 1050, 1050, 80}));
    EXPECT_EQ(state, 0xFFBE041Bu);
    // A negative intermediate fills the top bits with ones: a shift, not a rotation.
    state = 0x7FDDD468u;
    EXPECT_EQ(NextNoiseOffset(state), 1128);
    EXPECT_EQ(state, 0xFF8BD569u);
}

TEST(Sequencer, StartSubsongPicksThePositionOrFails) {
    AhxTune tune = EmptyTune(4, 6);
    // Subsong 0 starts at position 0 and subsong n at entry n - 1, so with two entries the valid
    // numbers are 0 to 2.
    tune.subsongStarts = {3, 5};
    Player p(tune);
    EXPECT_EQ(p.seq.position, 0);
    EXPECT_TRUE(p.seq.loadPosition);
    EXPECT_EQ(p.seq.ticksPerRow, 6);
    EXPECT_EQ(p.seq.masterGain, 64);
    for (const SeqChannel& ch : p.seq.channels) EXPECT_EQ(ch.channelVolume, 64);

    struct Case {
        int32_t index;
        bool ok;
        int32_t position;
    };
    for (const Case& c : {Case{1, true, 3}, Case{2, true, 5}, Case{0, true, 0}, Case{3, false, 0},
                          Case{-1, false, 0}}) {
        p.seq.position = 0;
        p.Ticks(7);  // move away from the start
        // The ticks above have moved the row off 0, so a good start is seen by the row going back
        // to 0 and a refused one by the row staying where it was.
        const int32_t before = p.seq.row;
        EXPECT_EQ(p.seq.StartSubsong(c.index), c.ok) << c.index;
        if (c.ok) {
            EXPECT_EQ(p.seq.position, c.position) << c.index;
            EXPECT_EQ(p.seq.row, 0);
        } else {
            EXPECT_EQ(p.seq.row, before) << "a failed start changes nothing";
        }
    }
}

TEST(Sequencer, RowsLastTicksPerRowAndF00HoldsTheRow) {
    AhxTune tune = OneChannelTune(4);
    tune.positions.push_back(tune.positions[0]);
    Player p(tune);
    Ints rows = Trace(p, 13, [&](const SeqChannel&) { return p.seq.row; });
    EXPECT_EQ(rows, (Ints{0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 2, 2}));
    p.Ticks(11);
    EXPECT_EQ(p.seq.position, 1);
    EXPECT_EQ(p.seq.row, 0);

    // F00 on row 0 with an instrument: the row is read (and the note restarted) every tick.
    AhxTune held = OneChannelTune(4);
    TuneInstrument slow = HeldInstrument();
    slow.attackTicks = 10;  // 64 * 256 / 10 = 1638 a tick
    AddInstrument(held, slow);
    // With 0 ticks a row the row has no end. Each tick reads it again and restarts the attack, so
    // the level stays at its first step, 1638, instead of climbing.
    held.tracks[1][0] = {25, 1, 0xF, 0x00};
    Player f(held);
    const Ints levels = Trace(f, 20, [](const SeqChannel& ch) { return ch.envelopeLevel; });
    EXPECT_EQ(levels, Ints(20, 1638));
    EXPECT_EQ(f.seq.row, 0);
    EXPECT_EQ(f.seq.position, 0);
    EXPECT_EQ(f.seq.ticksPerRow, 0);

    held.tracks[1][0].argument = 3;  // F03: three ticks a row
    Player three(held);
    three.Ticks(3);
    EXPECT_EQ(three.seq.row, 1);
}

TEST(Sequencer, PositionJumpsBreaksAndRestart) {
    struct Case {
        const char* name;
        TrackRow channel0, channel1;
        int32_t position, row;
    };
    // Arguments are read as decimal digits, so 0x23 means 23. Command 0 with 01 supplies the
    // hundreds for a B on the same row, even from another channel: 100 + 23 = 123. Row 64 is past
    // the end of a 64-row track and becomes row 0; position 130 is past the 125 positions and
    // becomes the restart position, 2.
    const std::vector<Case> cases = {
        {"B23", {0, 0, 0xB, 0x23}, {}, 23, 0},
        {"0 01 then B23", {0, 0, 0x0, 0x01}, {0, 0, 0xB, 0x23}, 123, 0},
        {"0 00 does not set hundreds", {0, 0, 0x0, 0x00}, {0, 0, 0xB, 0x23}, 23, 0},
        {"D12", {0, 0, 0xD, 0x12}, {}, 1, 12},
        {"D64 on 64 rows", {0, 0, 0xD, 0x64}, {}, 1, 0},
        {"B to 130 is past the end", {0, 0, 0x0, 0x01}, {0, 0, 0xB, 0x30}, 2, 0},
    };
    for (const Case& c : cases) {
        AhxTune tune = EmptyTune(64, 125, 3);
        tune.restartPosition = 2;
        tune.positions[0] = {1, 2, 0, 0, 0, 0, 0, 0};
        tune.tracks[1][0] = c.channel0;
        tune.tracks[2][0] = c.channel1;
        Player p(tune);
        // A jump waits for the end of its row: after five ticks the position is still 0, and the
        // sixth moves it.
        p.Ticks(5);
        EXPECT_EQ(p.seq.position, 0) << c.name;
        p.Ticks(1);
        EXPECT_EQ(p.seq.position, c.position) << c.name;
        EXPECT_EQ(p.seq.row, c.row) << c.name;
        EXPECT_EQ(p.seq.jumpPosition, 0) << c.name;
    }

    // After the last position the tune goes on at the restart position; the following
    // position of the last one is position 0.
    AhxTune tune = EmptyTune(1, 3, 4);
    tune.restartPosition = 1;
    tune.positions = {
        {1, 1, 1, 1, -1, -1, -1, -1}, {2, 2, 2, 2, 0, 0, 0, 0}, {3, 3, 3, 3, 5, 5, 5, 5}};
    Player p(tune);
    Ints positions;
    // With one row a position, the first tick loads the position and the other five finish it.
    // From position 2 the tune goes back to 1, yet the look-ahead fields still name position 0:
    // track 1, transpose -1.
    for (int32_t r = 0; r < 6; ++r) {
        p.Ticks(1);
        positions.push_back(p.seq.position);
        if (p.seq.position == 2) {
            EXPECT_EQ(p.Ch(3).trackNumber, 3);
            EXPECT_EQ(p.Ch(3).trackTranspose, 5);
            EXPECT_EQ(p.Ch(3).nextTrackNumber, 1);
            EXPECT_EQ(p.Ch(3).nextTrackTranspose, -1);
        }
        p.Ticks(5);
    }
    EXPECT_EQ(positions, (Ints{0, 1, 2, 1, 2, 1}));
}

TEST(Sequencer, EnvelopePhases) {
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument();
    ins.attackTicks = 3;
    ins.attackLevel = 50;
    ins.decayTicks = 3;
    ins.decayLevel = 10;
    ins.sustainTicks = 1;
    ins.releaseTicks = 2;
    ins.releaseLevel = 0;
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    Player p(tune);
    const Ints levels = Trace(p, 10, [](const SeqChannel& ch) { return ch.envelopeLevel; });
    // Levels are volume * 256. The attack adds 50 * 256 / 3 = 4266 a tick and its last tick sets
    // 12800 exactly, where adding would give 12798. The decay moves by (2560 - 12800) / 3 = -3413
    // in the same way, the sustain holds 2560 for one tick, and the release goes through 1280 to
    // 0.
    EXPECT_EQ(levels, (Ints{4266, 8532, 12800, 9387, 5974, 2560, 2560, 1280, 0, 0}));
}

TEST(Sequencer, VolumeIs64AtFullLevelsAndVolumeCommands) {
    AhxTune tune = EmptyTune(8, 1, 3);
    tune.positions[0] = {1, 2, 2, 2, 0, 0, 0, 0};
    AddInstrument(tune, HeldInstrument());
    tune.tracks[1][0] = {25, 1, 0, 0};
    tune.tracks[2][0] = {25, 1, 0, 0};
    Player p(tune);
    p.Ticks(2);
    EXPECT_EQ(p.Ch().envelopeLevel, 64 * 256);
    EXPECT_EQ(p.Ch().nextVolume, 64);
    EXPECT_EQ(p.Ch().outVolume, 64);

    struct Case {
        const char* name;
        int32_t argument;
        int32_t noteVolume, channelVolume0, channelVolume1, volume0;
    };
    // The argument picks its target by range: up to 0x40 the note volume, from 0x50 all channels
    // after subtracting 0x50, from 0xA0 this channel after subtracting 0xA0. So C70 gives 0x20 =
    // 32 and CA8 gives 8. A result over 64 is ignored: 0x9A - 0x50 is 74 and 0xE1 - 0xA0 is 65.
    const std::vector<Case> cases = {
        {"C20 note volume", 0x20, 0x20, 64, 64, 32},
        {"C40 note volume", 0x40, 0x40, 64, 64, 64},
        {"C45 ignored", 0x45, 64, 64, 64, 64},
        {"C50 silences all channels", 0x50, 64, 0, 0, 0},
        {"C70 all channels", 0x70, 64, 32, 32, 32},
        {"C9A ignored", 0x9A, 64, 64, 64, 64},
        {"CA8 this channel", 0xA8, 64, 8, 64, 8},
        {"CE0 this channel", 0xE0, 64, 64, 64, 64},
        {"CE1 ignored", 0xE1, 64, 64, 64, 64},
    };
    for (const Case& c : cases) {
        tune.tracks[1][1] = {0, 0, 0xC, c.argument};
        Player q(tune);
        q.Ticks(7);
        EXPECT_EQ(q.Ch(0).noteVolume, c.noteVolume) << c.name;
        EXPECT_EQ(q.Ch(0).channelVolume, c.channelVolume0) << c.name;
        EXPECT_EQ(q.Ch(1).channelVolume, c.channelVolume1) << c.name;
        EXPECT_EQ(q.Ch(0).nextVolume, c.volume0) << c.name;
    }

    // Channel volume survives a new instrument: C50 keeps the tune silent.
    tune.tracks[1][1] = {0, 0, 0xC, 0x50};
    // Channel 0 gets its new instrument on row 2 and channel 1 on row 3; 24 ticks take in both.
    // The note volume is back at 64, so it is the channel volume that holds the output at 0.
    tune.tracks[1][2] = {30, 1, 0, 0};
    tune.tracks[2][3] = {30, 1, 0, 0};
    Player q(tune);
    q.Ticks(6 * 4);
    EXPECT_EQ(q.Ch(0).nextVolume, 0);
    EXPECT_EQ(q.Ch(1).nextVolume, 0);
    EXPECT_EQ(q.Ch(0).noteVolume, 64);
}

TEST(Sequencer, VolumeSlidesAndFineVolume) {
    struct Case {
        const char* name;
        TrackRow row1;
        Ints noteVolumes;  // ticks 6..9
    };
    // The high digit raises the volume and the low digit lowers it on each tick, the first
    // included: 64 - 3 = 61 on tick 6. Command 5 with 0F lowers by 15 a tick in the same way. EA
    // and EB act once, when the row is read.
    const std::vector<Case> cases = {
        {"A down 3", {0, 0, 0xA, 0x03}, {61, 58, 55, 52}},
        {"A up clamps at 64", {0, 0, 0xA, 0x50}, {64, 64, 64, 64}},
        {"5 slides volume too", {0, 0, 0x5, 0x0F}, {49, 34, 19, 4}},
        {"EB5 once", {0, 0, 0xE, 0xB5}, {59, 59, 59, 59}},
        {"EA at 64 stays", {0, 0, 0xE, 0xA5}, {64, 64, 64, 64}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        AddInstrument(tune, HeldInstrument());
        tune.tracks[1][0] = {25, 1, 0, 0};
        tune.tracks[1][1] = c.row1;
        Player p(tune);
        p.Ticks(6);
        EXPECT_EQ(Trace(p, 4, [](const SeqChannel& ch) { return ch.noteVolume; }), c.noteVolumes)
            << c.name;
    }
    // EA raises and EB floors at 0.
    AhxTune tune = OneChannelTune();
    AddInstrument(tune, HeldInstrument());
    // The volume goes 16 + 7 = 23 = 0x17, then 23 - 15 = 8, then 8 - 15 is held at 0. Seven ticks
    // reach row 1 and twelve more reach row 3.
    tune.tracks[1][0] = {25, 1, 0xC, 0x10};
    tune.tracks[1][1] = {0, 0, 0xE, 0xA7};
    tune.tracks[1][2] = {0, 0, 0xE, 0xBF};
    tune.tracks[1][3] = {0, 0, 0xE, 0xBF};
    Player p(tune);
    p.Ticks(7);
    EXPECT_EQ(p.Ch().noteVolume, 0x17);
    p.Ticks(12);
    EXPECT_EQ(p.Ch().noteVolume, 0);
}

TEST(Sequencer, NoteCutAndNoteDelay) {
    struct Case {
        const char* name;
        TrackRow row0;
        Ints volumes;  // nextVolume of ticks 0..5
        Ints hasInstrument;
    };
    // The argument counts ticks from the start of the row, so EC2 silences tick 2 and later. An
    // argument of 6 or more does not fit a six-tick row and is dropped: EC6 leaves the note
    // sounding and ED9 plays the row at once. A delayed row has no instrument until its tick
    // comes, which the second list checks.
    const std::vector<Case> cases = {
        {"EC2 cuts after two ticks", {25, 1, 0xE, 0xC2}, {64, 64, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
        {"EC0 does nothing", {25, 1, 0xE, 0xC0}, {64, 64, 64, 64, 64, 64}, {1, 1, 1, 1, 1, 1}},
        {"EC6 ignored at six ticks",
         {25, 1, 0xE, 0xC6},
         {64, 64, 64, 64, 64, 64},
         {1, 1, 1, 1, 1, 1}},
        {"ED2 delays the row two ticks",
         {25, 1, 0xE, 0xD2},
         {0, 0, 64, 64, 64, 64},
         {0, 0, 1, 1, 1, 1}},
        {"ED0 does nothing", {25, 1, 0xE, 0xD0}, {64, 64, 64, 64, 64, 64}, {1, 1, 1, 1, 1, 1}},
        {"ED9 ignored at six ticks",
         {25, 1, 0xE, 0xD9},
         {64, 64, 64, 64, 64, 64},
         {1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        TuneInstrument ins = HeldInstrument();
        ins.attackTicks = 1;
        AddInstrument(tune, ins);
        tune.tracks[1][0] = c.row0;
        Player p(tune);
        Ints volumes, present;
        for (int32_t t = 0; t < 6; ++t) {
            p.seq.PlayTick();
            volumes.push_back(p.Ch().nextVolume);
            present.push_back(p.Ch().instrument != nullptr);
        }
        EXPECT_EQ(volumes, c.volumes) << c.name;
        EXPECT_EQ(present, c.hasInstrument) << c.name;
    }
}

TEST(Sequencer, DelayedRowRunsItsInstrumentAtOnce) {
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument();
    ins.attackTicks = 2;
    ins.attackLevel = 40;
    // Waveform numbers in a list step count from 1, and 0 leaves the waveform alone, so this 2
    // shows up in the channel as 1.
    ins.perfSteps = {Perf(2, 13)};
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0xE, 0xD1};
    Player p(tune);
    p.Ticks(1);
    EXPECT_EQ(p.Ch().instrument, nullptr);
    p.Ticks(1);  // the delayed row starts the instrument, its list and its envelope
    EXPECT_EQ(p.Ch().waveform, 1);
    EXPECT_EQ(p.Ch().perfNote, 13);
    // The tick that starts the note also does the first of its two attack steps, 10240 / 2 = 5120,
    // so the delay costs no extra tick.
    EXPECT_EQ(p.Ch().envelopeLevel, 40 * 256 / 2);
    p.Ticks(1);
    EXPECT_EQ(p.Ch().envelopeLevel, 40 * 256);
}

TEST(Sequencer, HardCutWithAndWithoutRelease) {
    for (int32_t toRelease : {0, 1}) {
        AhxTune tune = OneChannelTune();
        TuneInstrument ins = HeldInstrument();
        ins.cutTicks = 2;
        ins.cutToRelease = toRelease;
        ins.releaseLevel = 0;
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0, 0};
        // The cut depends on the next row having an instrument, so the sequencer looks ahead while
        // row 0 still plays. With cutTicks 2 it acts on ticks 4 and 5, and the new note is back at
        // 64 on tick 6.
        tune.tracks[1][1] = {27, 1, 0, 0};
        Player p(tune);
        const Ints volumes = Trace(p, 8, [](const SeqChannel& ch) { return ch.nextVolume; });
        if (toRelease) {
            // Ramp of ticksPerRow - (ticksPerRow - cutTicks) = 2 ticks from 64 to 0.
            EXPECT_EQ(volumes, (Ints{64, 64, 64, 64, 32, 0, 64, 64}));
        } else {
            EXPECT_EQ(volumes, (Ints{64, 64, 64, 64, 0, 0, 64, 64}));
        }
    }
    // Without an instrument on the next row nothing is cut.
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument();
    ins.cutTicks = 3;
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    tune.tracks[1][1] = {27, 0, 0, 0};
    Player p(tune);
    EXPECT_EQ(Trace(p, 8, [](const SeqChannel& ch) { return ch.nextVolume; }), Ints(8, 64));
}

TEST(Sequencer, SlidesPortamentoAndPeriodLimits) {
    struct Case {
        const char* name;
        TrackRow row1, row2;
        Ints periods;  // nextPeriod of ticks 6..13
    };
    // Without a performance note the period is that of the note below: 25 + 0 - 1.
    const int32_t base = NotePeriods[24];
    // Slides move on the row's first tick too and keep their offset afterwards: 906 - 10 = 896,
    // down to 846 after six ticks. Portamento covers the distance between the table periods of
    // notes 25 and 37, which is 428, so from 906 it stops at 478 and not at the 453 of entry 36.
    // Argument 0 on row 2 carries on with the slide: 522, then 478. With 1FF the fourth tick would
    // reach 906 - 4 * 255 = -114 and is held at 113.
    const std::vector<Case> cases = {
        {"1 slides pitch up for its row",
         {0, 0, 0x1, 10},
         {},
         {896, 886, 876, 866, 856, 846, 846, 846}},
        {"2 slides pitch down", {0, 0, 0x2, 3}, {}, {909, 912, 915, 918, 921, 924, 924, 924}},
        {"E13 fine slide sets the offset",
         {0, 0, 0xE, 0x13},
         {},
         {903, 903, 903, 903, 903, 903, 903, 903}},
        {"E25", {0, 0, 0xE, 0x25}, {}, {911, 911, 911, 911, 911, 911, 911, 911}},
        {"3 toward note 37 and stops there",
         {37, 0, 0x3, 0x40},
         {0, 0, 0x3, 0x00},
         {842, 778, 714, 650, 586, 522, 478, 478}},
        {"5 portamento with volume slide",
         {37, 0, 0x5, 0x40},
         {},
         {842, 778, 714, 650, 586, 522, 522, 522}},
        {"1 is held at the shortest period",
         {0, 0, 0x1, 0xFF},
         {},
         {651, 396, 141, 113, 113, 113, 113, 113}},
        {"2 is held at the longest period",
         {0, 0, 0x2, 0xFF},
         {},
         {1161, 1416, 1671, 1926, 2181, 2436, 2436, 2436}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        AddInstrument(tune, HeldInstrument());
        tune.tracks[1][0] = {25, 1, 0, 0};
        tune.tracks[1][1] = c.row1;
        tune.tracks[1][2] = c.row2;
        Player p(tune);
        p.Ticks(6);
        EXPECT_EQ(p.Ch().nextPeriod, base) << c.name;
        EXPECT_EQ(Trace(p, 8, [](const SeqChannel& ch) { return ch.nextPeriod; }), c.periods)
            << c.name;
        EXPECT_EQ(p.Ch().trackNote, 25) << c.name << ": portamento keeps the note";
    }

    // A note below the table reads period 0, to which the slide adds.
    AhxTune tune = OneChannelTune();
    tune.positions[0][4] = -24;
    AddInstrument(tune, HeldInstrument());
    // 13 - 24 - 1 = -12 lies before the table and has to read as 0 instead of indexing the array.
    // The slide then adds 255 a tick.
    tune.tracks[1][0] = {13, 1, 0x2, 0xFF};
    Player low(tune);
    EXPECT_EQ(Trace(low, 3, [](const SeqChannel& ch) { return ch.nextPeriod; }),
              (Ints{255, 510, 765}));
    // The longest period holds at 3424.
    tune.positions[0][4] = 0;
    // 2 + 0 - 1 = 1 is already the entry with the longest period, so the first slide step meets
    // the limit.
    tune.tracks[1][0] = {2, 1, 0x2, 0xFF};
    Player p(tune);
    EXPECT_EQ(Trace(p, 3, [](const SeqChannel& ch) { return ch.nextPeriod; }),
              (Ints{3424, 3424, 3424}));
}

TEST(Sequencer, VibratoAfterItsDelay) {
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument();
    // The delay keeps ticks 0 and 1 still, and tick 2 starts at phase 0, where the sine is 0 as
    // well. Tick 3 is at phase 4: (97 * 8) >> 7 = 6.
    ins.vibratoDelay = 2;
    ins.vibratoDepth = 8;
    ins.vibratoRate = 4;
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    tune.tracks[1][1] = {0, 0, 0xE, 0x40};  // E40 stops it
    Player p(tune);
    // (VibratoSine[phase] * 8) >> 7 at phases 0, 4, 8, 12, then -1 for the negative half.
    EXPECT_EQ(Trace(p, 6, [](const SeqChannel& ch) { return ch.vibratoOffset; }),
              (Ints{0, 0, 0, 6, 11, 14}));
    // E40 sets the depth to 0, which freezes the offset at its last value, 14, instead of clearing
    // it.
    p.Ticks(2);
    EXPECT_EQ(p.Ch().vibratoOffset, 14);
    EXPECT_EQ(p.Ch().vibratoDepth, 0);
}

TEST(Sequencer, NewInstrumentResetsFilterAndEnvelopeButKeepsWaveform) {
    AhxTune tune = OneChannelTune();
    TuneInstrument saw = HeldInstrument(2);
    saw.perfSteps = {Perf(2, 0, 0, 10)};  // sawtooth, filter position 10
    AddInstrument(tune, saw);
    AddInstrument(tune, HeldInstrument(3));
    tune.tracks[1][0] = {25, 1, 0, 0};
    tune.tracks[1][1] = {25, 2, 0, 0};
    Player p(tune);
    p.Ticks(6);
    EXPECT_EQ(p.Ch().waveform, 1);
    EXPECT_EQ(p.Ch().filterPosition, 10);
    const int8_t* u = p.seq.waveBase[1];
    // waveBase points at the filter set for position 32, so position 10 lies 22 sets before it.
    // LengthOffsets then picks the wave length within the set.
    EXPECT_EQ(p.Ch().waveSource, u + (10 - 32) * kFilterSetSize + LengthOffsets[2]);
    p.Ticks(1);
    EXPECT_EQ(p.Ch().waveform, 1);
    EXPECT_EQ(p.Ch().filterPosition, 32);
    EXPECT_EQ(p.Ch().envelopeLevel, 64 * 256 / 1);
    EXPECT_EQ(p.Ch().waveLength, 3);
    EXPECT_EQ(p.Ch().waveSource, u + LengthOffsets[3]);
    // The published buffer is the 32-sample sawtooth, twenty times, then the guard byte.
    for (int32_t k = 0; k < kChannelBufferLength; ++k) {
        ASSERT_EQ(p.Ch().sampleBuffer[k], u[LengthOffsets[3] + k % 32]) << k;
    }
    EXPECT_EQ(p.Ch().sampleBuffer[kChannelBufferLength], p.Ch().sampleBuffer[0]);
}

TEST(Sequencer, NoiseMovesEveryTickAndItsStateCarriesOver) {
    AhxTune tune = OneChannelTune();
    TuneInstrument noise = HeldInstrument();
    noise.perfSteps = {Perf(4)};
    AddInstrument(tune, noise);
    tune.tracks[1][0] = {25, 1, 0, 0};
    Player p(tune);
    // The local copy is stepped along with the sequencer's state, one call a tick, so a tick that
    // drew twice or not at all would put the offsets after it out of step.
    p.seq.noiseState = 0x12345678u;
    uint32_t expected = p.seq.noiseState;
    for (int32_t t = 0; t < 5; ++t) {
        p.seq.PlayTick();
        const int32_t offset = NextNoiseOffset(expected);
        EXPECT_EQ(p.Ch().waveform, 3);
        EXPECT_EQ(p.Ch().waveSource, p.seq.waveBase[3] + offset) << t;
        EXPECT_EQ(0, std::memcmp(p.Ch().sampleBuffer.data(), p.seq.waveBase[3] + offset, 640));
    }
    EXPECT_EQ(p.seq.noiseState, expected);
    const std::vector<uint8_t> bytes = WriteTune(tune);
    ASSERT_TRUE(p.seq.LoadTune(bytes.data(), bytes.size()));
    ASSERT_TRUE(p.seq.StartSubsong(0));
    EXPECT_EQ(p.seq.noiseState, expected);
}

TEST(Sequencer, PerformanceListCommands) {
    struct Case {
        const char* name;
        int32_t revision;
        std::vector<PerfStep> steps;
        int32_t ticks;
        Ints expected;  // filterPosition, perfSlideOffset, squarePosition, perfIndex, noteVolume,
                        // perfVolume, channelVolume, perfTicks
    };
    // Perf takes a waveform, a note and two commands with their arguments. Command 3 shifts 0x28
    // by 5 - 3 at wave length 3, giving 10. Command 6 uses the ranges of track command C, with the
    // performance volume in the middle one: 0x60 - 0x50 = 16. A slide of 3 reaches 12 in four
    // ticks when command 7 stretches the step, but only 6 when the list ends after one. Jump
    // targets count from 0, so 3 runs the fourth step and leaves the index at 4.
    const std::vector<Case> cases = {
        {"0 sets the filter in revision 1",
         1,
         {Perf(1, 0, 0, 20)},
         1,
         {20, 0, 0, 1, 64, 64, 64, 1}},
        {"0 does nothing in revision 0", 0, {Perf(1, 0, 0, 20)}, 1, {32, 0, 0, 1, 64, 64, 64, 1}},
        {"0 with argument 0 does nothing", 1, {Perf(1, 0, 0, 0)}, 1, {32, 0, 0, 1, 64, 64, 64, 1}},
        {"1 slides the period down",
         1,
         {Perf(1, 0, 1, 3, 7, 4)},
         4,
         {32, -12, 0, 1, 64, 64, 64, 4}},
        {"2 slides the period up", 0, {Perf(1, 0, 2, 3, 7, 4)}, 4, {32, 12, 0, 1, 64, 64, 64, 4}},
        {"a finished list stops the slide",
         1,
         {Perf(1, 0, 1, 3)},
         4,
         {32, -6, 0, 1, 64, 64, 64, 1}},
        {"3 square position", 1, {Perf(1, 0, 3, 0x28)}, 1, {32, 0, 0x28 >> 2, 1, 64, 64, 64, 1}},
        {"5 jumps in the list",
         1,
         {Perf(1, 0, 5, 3), Perf(0), Perf(0), Perf(0, 0, 6, 0x10)},
         2,
         {32, 0, 0, 4, 0x10, 64, 64, 1}},
        {"6 note volume", 1, {Perf(1, 0, 6, 0x21)}, 1, {32, 0, 0, 1, 0x21, 64, 64, 1}},
        {"6 performance volume", 1, {Perf(1, 0, 6, 0x60)}, 1, {32, 0, 0, 1, 64, 16, 64, 1}},
        {"6 channel volume", 1, {Perf(1, 0, 6, 0xB0)}, 1, {32, 0, 0, 1, 64, 64, 16, 1}},
        {"6 ignores 0x45", 1, {Perf(1, 0, 6, 0x45)}, 1, {32, 0, 0, 1, 64, 64, 64, 1}},
        {"7 sets the step rate",
         1,
         {Perf(1, 0, 7, 3), Perf(0, 0, 6, 5)},
         3,
         {32, 0, 0, 1, 64, 64, 64, 3}},
        {"7 then the next step",
         1,
         {Perf(1, 0, 7, 3), Perf(0, 0, 6, 5)},
         4,
         {32, 0, 0, 2, 5, 64, 64, 3}},
        {"a new waveform clears the slide",
         1,
         {Perf(1, 0, 1, 4), Perf(2)},
         3,
         {32, 0, 0, 2, 64, 64, 64, 1}},
        {"a step without one keeps it",
         1,
         {Perf(1, 0, 1, 4), Perf(0)},
         3,
         {32, -4, 0, 2, 64, 64, 64, 1}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        tune.revision = c.revision;
        TuneInstrument ins = HeldInstrument(3);
        ins.perfSteps = c.steps;
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0, 0};
        Player p(tune);
        p.Ticks(c.ticks);
        const SeqChannel& ch = p.Ch();
        const Ints got = {ch.filterPosition, ch.perfSlideOffset, ch.squarePosition, ch.perfIndex,
                          ch.noteVolume,     ch.perfVolume,      ch.channelVolume,  ch.perfTicks};
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(Sequencer, PerformanceNotesAndAbsoluteNotes) {
    AhxTune tune = OneChannelTune();
    tune.positions[0][4] = 2;  // transpose
    TuneInstrument ins = HeldInstrument();
    // The last argument of the second step marks its note as absolute: it is looked up as it
    // stands, without the track note, the transpose or the - 1. The third step is relative again,
    // so the mark holds for one step.
    ins.perfSteps = {Perf(1, 13), Perf(0, 5, 0, 0, 0, 0, 1), Perf(0, 1)};
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    Player p(tune);
    // 25 + 2 + 13 - 1 = 39; absolute 5; then 25 + 2 + 1 - 1 = 27.
    EXPECT_EQ(Trace(p, 3, [](const SeqChannel& ch) { return ch.nextPeriod; }),
              (Ints{NotePeriods[39], NotePeriods[5], NotePeriods[27]}));
}

TEST(Sequencer, ModulationSwitchesByRevision) {
    struct Case {
        const char* name;
        int32_t revision, argument;
        bool square, filter;
        int32_t squareDirection, filterDirection;
    };
    // In revision 1 the low digit drives the square and the high digit the filter, with F for
    // downward and 1 for upward; 00 counts as the square upward. Revision 0 ignores the digits, so
    // even 0F means the square upward.
    const std::vector<Case> cases = {
        {"revision 0 toggles the square upward", 0, 0x0F, true, false, 1, 0},
        {"revision 1, argument 0", 1, 0x00, true, false, 1, 0},
        {"revision 1, 0F: square downward", 1, 0x0F, true, false, -1, 0},
        {"revision 1, 01: square upward", 1, 0x01, true, false, 1, 0},
        {"revision 1, 10: filter upward", 1, 0x10, false, true, 0, 1},
        {"revision 1, F0: filter downward", 1, 0xF0, false, true, 0, -1},
        {"revision 1, FF: both downward", 1, 0xFF, true, true, -1, -1},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        tune.revision = c.revision;
        TuneInstrument ins = HeldInstrument();
        ins.perfSteps = {Perf(0, 0, 4, c.argument)};
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0, 0};
        Player p(tune);
        p.seq.ReadRow(0);  // starts the instrument without running a tick
        p.Ch().perfCountdown = 0;
        // Called directly, with no tick after it, so the start flags are still as the command left
        // them.
        p.seq.ApplyPerfCommand(0, 4, c.argument);
        EXPECT_EQ(p.Ch().squareActive, c.square) << c.name;
        EXPECT_EQ(p.Ch().squareStart, c.square) << c.name;
        EXPECT_EQ(p.Ch().filterActive, c.filter) << c.name;
        EXPECT_EQ(p.Ch().filterStart, c.filter) << c.name;
        if (c.square) {
            EXPECT_EQ(p.Ch().squareDirection, c.squareDirection) << c.name;
        }
        if (c.filter) {
            EXPECT_EQ(p.Ch().filterDirection, c.filterDirection) << c.name;
        }
        p.seq.ApplyPerfCommand(0, 4, c.argument);
        EXPECT_FALSE(p.Ch().squareActive) << c.name << ": a second switch turns it off";
        EXPECT_FALSE(p.Ch().filterActive) << c.name;
    }
}

TEST(Sequencer, SquareSweep) {
    struct Case {
        const char* name;
        int32_t start;
        Ints positions;
    };
    // Limits 20 and 24 at wave length 5, one step a tick.
    const std::vector<Case> cases = {
        {"between the limits", 22, {23, 24, 23, 22, 21, 20, 21, 22}},
        {"at the upper limit", 24, {23, 22, 21, 20, 21, 22, 23, 24}},
        {"at the lower limit", 20, {21, 22, 23, 24, 23, 22, 21, 20}},
        {"beyond the upper limit", 27, {26, 25, 24, 23, 22, 21, 20, 21}},
        {"below the lower limit", 17, {18, 19, 20, 21, 22, 23, 24, 23}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        TuneInstrument ins = HeldInstrument(5);
        ins.squareLimitA = 24;
        ins.squareLimitB = 20;
        ins.squareRate = 1;
        ins.perfSteps = {Perf(3, 0, 3, c.start, 4, 0)};
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0, 0};
        Player p(tune);
        EXPECT_EQ(Trace(p, 8, [](const SeqChannel& ch) { return ch.squarePosition; }), c.positions)
            << c.name;
    }

    // Square rate 3: a step every third tick.
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument(5);
    ins.squareLimitA = 10;
    ins.squareLimitB = 40;
    ins.squareRate = 3;
    ins.perfSteps = {Perf(3, 0, 3, 20, 4, 0)};
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    Player p(tune);
    // Rate 3 still moves on the first tick, from 20 to 21, and then stays put for two ticks
    // between moves.
    EXPECT_EQ(Trace(p, 7, [](const SeqChannel& ch) { return ch.squarePosition; }),
              (Ints{21, 21, 21, 22, 22, 22, 23}));
}

TEST(Sequencer, SquareBufferSampling) {
    struct Case {
        const char* name;
        int32_t waveLength, position, filter;
        int32_t square;  // square of the bank it samples, -1 the sawtooth before square 0
    };
    // The position is multiplied by 1 << (5 - wave length), mirrored about 32, and counted from 1.
    // For wave length 2 and position 5 that is 5 * 8 = 40, mirrored to 64 - 40 = 24, which is
    // square 23. A result of 0 gives -1, the 128 bytes just before the first square.
    const std::vector<Case> cases = {
        {"wave length 5", 5, 23, 32, 22},   {"mirrored above 32", 5, 40, 32, 23},
        {"wave length 2", 2, 5, 32, 23},    {"wave length 0", 0, 1, 32, 31},
        {"filtered", 3, 6, 12, 23},         {"position 0 reads the sawtooth", 4, 0, 40, -1},
        {"64 mirrors to 0", 5, 64, 32, -1},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        tune.revision = 1;
        TuneInstrument ins = HeldInstrument(c.waveLength);
        ins.perfSteps = {Perf(3, 0, 0, c.filter)};
        AddInstrument(tune, ins);
        // Command 9 takes its argument on the scale of wave length 5 and shifts it down, so it is
        // shifted up here first: position 5 at wave length 2 is sent as 40.
        tune.tracks[1][0] = {25, 1, 0x9, c.position << (5 - c.waveLength)};
        Player p(tune);
        p.Ticks(1);
        const SeqChannel& ch = p.Ch();
        EXPECT_EQ(ch.squarePosition, c.position) << c.name;
        // The square is built in the channel's own buffer, and waveBase[2] has to point there.
        EXPECT_EQ(p.seq.waveBase[2], ch.squareBuffer.data()) << c.name;
        const int8_t* source = test::SharedBank().bytes.data() + (c.filter - 1) * kFilterSetSize +
                               kSquareOffset + c.square * 128;
        // Shorter waves take fewer samples, spaced farther apart, and still span the 128 bytes:
        // wave length 2 takes 16 samples at stride 8.
        const int32_t count = 4 << c.waveLength;
        const int32_t stride = 32 >> c.waveLength;
        for (int32_t k = 0; k < count; ++k) {
            EXPECT_EQ(ch.squareBuffer[k], source[k * stride]) << c.name << " sample " << k;
        }
        for (int32_t k = 0; k < kChannelBufferLength; ++k) {
            ASSERT_EQ(ch.sampleBuffer[k], ch.squareBuffer[k % count]) << c.name << " " << k;
        }
    }
}

TEST(Sequencer, TrackCommand9SwitchesToSquareAndSkipsOnePerfSquareCommand) {
    AhxTune tune = OneChannelTune();
    TuneInstrument ins = HeldInstrument(5);
    // Neither step picks a waveform, so the square comes from the track command. That command also
    // makes the list skip its next command 3: 50 is dropped and 10 stays for the first tick. The
    // skip is used up once, so 40 takes effect on the second.
    ins.perfSteps = {Perf(0, 0, 3, 50), Perf(0, 0, 3, 40)};
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0x9, 10};
    Player p(tune);
    p.Ticks(1);
    EXPECT_EQ(p.Ch().waveform, 2);
    EXPECT_EQ(p.Ch().squarePosition, 10);
    p.Ticks(1);
    EXPECT_EQ(p.Ch().squarePosition, 40);
}

TEST(Sequencer, FilterSweep) {
    struct Case {
        const char* name;
        int32_t limitA, limitB, rate, ticks;
        Ints positions;
    };
    // The sweep starts from 32. Low rates take several steps in a tick and must be able to turn
    // inside it: at rate 0 the tick from 47 runs 48, 49, 50, 49, 48 and ends at 48. The third case
    // is switched on upward but starts on its upper limit, so it moves down.
    const std::vector<Case> cases = {
        {"rate 3: one step a tick", 34, 30, 3, 8, {33, 34, 33, 32, 31, 30, 31, 32}},
        {"starting at the lower limit", 32, 36, 3, 7, {33, 34, 35, 36, 35, 34, 33}},
        {"starting at the upper limit", 28, 32, 3, 6, {31, 30, 29, 28, 29, 30}},
        {"rate 0: five steps a tick", 10, 50, 0, 5, {37, 42, 47, 48, 43}},
        {"rate 1: four steps a tick", 20, 40, 1, 4, {36, 40, 36, 32}},
        {"rate 6: every third tick", 1, 63, 6, 7, {33, 33, 33, 34, 34, 34, 35}},
    };
    for (const Case& c : cases) {
        AhxTune tune = OneChannelTune();
        TuneInstrument ins = HeldInstrument(2);
        ins.filterLimitA = c.limitA;
        ins.filterLimitB = c.limitB;
        ins.filterRate = c.rate;
        ins.perfSteps = {Perf(1, 0, 4, 0x10)};
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0, 0};
        Player p(tune);
        Ints positions;
        for (int32_t t = 0; t < c.ticks; ++t) {
            p.seq.PlayTick();
            positions.push_back(p.Ch().filterPosition);
            // The wave pointer has to follow the filter on the same tick, one set per position.
            const int8_t* expected = p.seq.waveBase[0] +
                                     (p.Ch().filterPosition - 32) * kFilterSetSize +
                                     LengthOffsets[2];
            EXPECT_EQ(p.Ch().waveSource, expected) << c.name;
        }
        EXPECT_EQ(positions, c.positions) << c.name;
    }
}

TEST(Sequencer, SubsongsStartAtTheirPositions) {
    AhxTune tune = EmptyTune(2, 4, 5);
    for (int32_t pos = 0; pos < 4; ++pos) {
        tune.positions[pos] = {pos + 1, 0, 0, 0, 0, 0, 0, 0};
        tune.tracks[pos + 1][0] = {10 + pos, 1, 0, 0};
    }
    AddInstrument(tune, HeldInstrument());
    tune.subsongStarts = {2, 3};
    for (int32_t subsong : {0, 1, 2}) {
        Player p(tune, subsong);
        p.Ticks(1);
        const int32_t start = subsong == 0 ? 0 : tune.subsongStarts[subsong - 1];
        EXPECT_EQ(p.Ch().trackNote, 10 + start) << subsong;
        // Two rows of six ticks make a position, so twelve ticks lead from the first tick of one
        // position to the first tick of the next.
        p.Ticks(12);
        // Subsong 2 starts on the last position, 3, so position 0 follows and the modulo gives
        // note 10.
        EXPECT_EQ(p.Ch().trackNote, 10 + (start + 1) % 4) << subsong;
    }
}

}  // namespace
}  // namespace kel
