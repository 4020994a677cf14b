// Tunes outside the limits of the format's model: each renders without reading or
// writing outside a buffer, dividing by zero or stopping, and keeps its state in range.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <random>
#include <vector>

#include "music/ahx/ahx.h"
#include "song.h"
#include "tune_support.h"

namespace kel {
namespace {

using test::AddInstrument;
using test::HeldInstrument;
using test::Perf;

// Renders `blocks` blocks of 40 ms, checking the channel state after every block.
void RenderChecked(AhxSequencer& seq, int32_t blocks, const char* name) {
    PcmOutput out;
    // A failed ASSERT leaves only this function; the calling test carries on with its next
    // statement.
    ASSERT_TRUE(out.Configure(44100, 16, 2, 1.0f));
    out.sequencer = &seq;
    for (int32_t b = 0; b < blocks; ++b) {
        // Option 1 changes with every block, so a tune is rendered under both settings within one
        // run.
        out.SetOption(1, b & 1);
        out.RenderBlock();
        // The bounds are four times those of a signed byte: 4 * -128 = -512 and 4 * 127 = 508.
        for (int32_t sum : out.mixBuffer) ASSERT_TRUE(sum >= -512 && sum <= 508) << name;
        for (const SeqChannel& ch : seq.channels) {
            ASSERT_TRUE(ch.filterPosition == 0 ||
                        (ch.filterPosition >= 1 && ch.filterPosition <= 63))
                << name;
            ASSERT_TRUE(ch.waveLength >= 0 && ch.waveLength <= 5) << name;
            ASSERT_TRUE(ch.waveform >= 0 && ch.waveform <= 3) << name;
            // Zero is allowed for a channel that has no period yet; once there is one, it must be
            // held within 113 to 3424.
            ASSERT_TRUE(ch.outPeriod == 0 || (ch.outPeriod >= 113 && ch.outPeriod <= 3424)) << name;
        }
        ASSERT_TRUE(seq.row >= 0 && seq.position >= 0) << name;
    }
}

// One damaged tune: edit changes a fresh BaseTune before it is written to bytes, and check looks
// at the sequencer after sub-song 0 has played. A null check means that the range tests in
// RenderChecked are enough.
struct Hostile {
    const char* name;
    std::function<void(AhxTune&)> edit;
    std::function<void(const AhxSequencer&)> check;
};

// The tune every case starts from. A position lists four track numbers and then four transposes,
// so all four channels play track 1 in both positions. Its first row plays note 25 with instrument
// 1, and an edit to that row therefore reaches every channel.
AhxTune BaseTune() {
    AhxTune tune = test::EmptyTune(8, 2, 2);
    tune.positions[0] = {1, 1, 1, 1, 0, 0, 0, 0};
    tune.positions[1] = {1, 1, 1, 1, 0, 0, 0, 0};
    TuneInstrument ins = HeldInstrument(3);
    ins.perfSteps = {Perf(3, 1)};
    AddInstrument(tune, ins);
    tune.tracks[1][0] = {25, 1, 0, 0};
    return tune;
}

TEST(BadInput, TunesOutsideTheModelPlaySafely) {
    const std::vector<Hostile> cases = {
        {"track above lastTrack is an empty track",
         [](AhxTune& t) { t.positions[0] = t.positions[1] = {200, 1, 7, 1, 0, 0, 0, 0}; },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].instrument, nullptr); }},
        {"instrument above the count is no instrument",
         [](AhxTune& t) {
             // The tune has a single instrument, so number 40 refers to nothing and the channel
             // must stay without one.
             t.tracks[1][0] = {25, 40, 0, 0};
         },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].instrument, nullptr); }},
        {"note 63 is held at 60", [](AhxTune& t) { t.tracks[1][0].note = 63; },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].trackNote, 60); }},
        {"portamento to note 62",
         [](AhxTune& t) {
             t.tracks[1][1] = {62, 0, 3, 9};
         },
         nullptr},
        {"wave length 7 plays as 5", [](AhxTune& t) { t.instruments[1].waveLength = 7; },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].waveLength, 5); }},
        {"performance waveforms 5-7 keep the waveform",
         [](AhxTune& t) {
             // None of these steps gives a usable waveform, so the channel must still have the 0
             // it began with.
             t.instruments[1].perfSteps = {Perf(7), Perf(5), Perf(6)};
         },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].waveform, 0); }},
        {"filter limits 0 and 127 with a fast sweep",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.filterLimitA = 0;
             i.filterLimitB = 127;
             i.filterRate = 0;
             i.perfSteps = {Perf(1, 0, 4, 0xF0)};
         },
         nullptr},
        {"filter command 255 in revision 1",
         [](AhxTune& t) {
             t.instruments[1].perfSteps = {Perf(4, 0, 0, 255), Perf(1, 0, 0, 70)};
         },
         nullptr},
        {"filter sweep running away from both limits",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.filterLimitA = 10;
             i.filterLimitB = 12;
             i.filterRate = 0;
             // The 40 in the second step lies above both limits, 10 and 12, so the sweep has to be
             // held in range by something other than meeting a limit.
             i.perfSteps = {Perf(1, 0, 4, 0x10), Perf(0, 0, 0, 40)};
         },
         nullptr},
        {"square limits 255 and command 9 with 255",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.waveLength = 5;
             i.squareLimitA = 255;
             i.squareLimitB = 250;
             i.squareRate = 1;
             i.perfSteps = {Perf(3, 0, 4, 0), Perf(0, 0, 3, 255)};
             t.tracks[1][0] = {25, 1, 9, 255};
         },
         nullptr},
        {"square sweep running away downward",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.squareLimitA = 40;
             i.squareLimitB = 44;
             i.squareRate = 1;
             // The first step puts the square position at 48, above both limits, and the second at
             // 4, below both.
             i.perfSteps = {Perf(3, 0, 3, 48, 4, 0), Perf(0, 0, 3, 4)};
         },
         nullptr},
        {"zero envelope lengths",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             // With all four lengths at zero, a level change divided by its length would divide by
             // zero.
             i.attackTicks = i.decayTicks = i.releaseTicks = i.sustainTicks = 0;
             i.attackLevel = 40;
         },
         nullptr},
        {"hard cut with release at ticksPerRow 0",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.cutTicks = 3;
             i.cutToRelease = 1;
             // The cut goes into a release that ends at level 0, and the check expects to find the
             // envelope there even though the first row carries F00.
             i.releaseLevel = 0;
             t.tracks[1][0] = {25, 1, 0xF, 0};
             t.tracks[1][1] = {25, 1, 0, 0};
         },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].envelopeLevel, 0); }},
        {"volume without a period",
         [](AhxTune& t) {
             // Note 0 starts no note, and with the performance list cleared no step supplies one
             // either. The period therefore stays 0, the one value outside 113 to 3424 that
             // RenderChecked accepts.
             t.tracks[1][0] = {0, 1, 0, 0};
             t.instruments[1].perfSteps.clear();
         },
         [](const AhxSequencer& s) { EXPECT_EQ(s.channels[0].outPeriod, 0); }},
        {"levels and volume above 64",
         [](AhxTune& t) {
             TuneInstrument& i = t.instruments[1];
             i.volume = 255;
             i.attackLevel = i.decayLevel = i.releaseLevel = 255;
         },
         nullptr},
        {"no positions", [](AhxTune& t) { t.positions.clear(); }, nullptr},
        {"no rows", [](AhxTune& t) { t.rowsPerTrack = 0; }, nullptr},
        {"restart position past the end", [](AhxTune& t) { t.restartPosition = 9000; },
         [](const AhxSequencer& s) { EXPECT_LT(s.position, 2); }},
        {"sub-song start past the end", [](AhxTune& t) { t.subsongStarts = {4000}; }, nullptr},
        {"repeated B jumps at F00",
         [](AhxTune& t) {
             t.tracks[1][0] = {0, 0, 0xB, 0x99};
             t.tracks[0][0] = {0, 0, 0xF, 0};
             // Three channels read the B command in the same row while the fourth plays track 0
             // with its F00, so the jump is taken up several times over.
             t.positions[0] = {1, 1, 1, 0, 0, 0, 0, 0};
         },
         nullptr},
        {"endless performance slides",
         [](AhxTune& t) {
             // Command 1 slides by 255 and command 5 with argument 0 goes back to this same step,
             // so the slide is never ended by the list.
             t.instruments[1].perfSteps = {Perf(1, 0, 1, 255, 5, 0)};
             t.instruments[1].perfTicks = 0;
         },
         nullptr},
        {"endless track slide at F00",
         [](AhxTune& t) {
             t.tracks[1][0] = {25, 1, 1, 0xFF};
             t.tracks[0][0] = {0, 0, 0xF, 0};
             t.positions[0] = {1, 0, 0, 0, 0, 0, 0, 0};
         },
         nullptr},
        {"transposes at both ends",
         [](AhxTune& t) { t.positions[0] = {1, 1, 1, 1, 127, -128, 100, -100}; }, nullptr},
    };
    for (const Hostile& c : cases) {
        AhxTune tune = BaseTune();
        c.edit(tune);
        const std::vector<uint8_t> bytes = WriteTune(tune);
        AhxSequencer seq;
        seq.PrepareWaveforms(&test::SharedBank());
        // Each of these tunes must load: the values are held in range during playback, so a
        // rejection here would leave the case untested.
        ASSERT_TRUE(seq.LoadTune(bytes.data(), bytes.size())) << c.name;
        // Number 0 is the main song and the sub-songs count from 1, hence the <=. With one
        // sub-song the loop runs for 0 and 1.
        for (int32_t subsong = 0; subsong <= seq.tune.subsongCount; ++subsong) {
            ASSERT_TRUE(seq.StartSubsong(subsong)) << c.name;
            // 50 blocks of 40 ms make 2 seconds for each sub-song.
            RenderChecked(seq, 50, c.name);
            // Has to come before the next StartSubsong, as the expected values describe the state
            // that sub-song 0 leaves behind.
            if (c.check && subsong == 0) c.check(seq);
        }
    }
}

TEST(BadInput, CountersAtThe32BitLimitWrap) {
    // Hours of F00 slides or repeated jumps end up here; UBSan would flag an overflow.
    AhxTune tune = BaseTune();
    tune.tracks[1][0] = {25, 1, 0xF, 0};
    tune.tracks[1][1] = {0, 0, 0xB, 0x99};
    tune.instruments[1].perfSteps = {Perf(0, 0, 1, 255, 5, 0)};
    tune.instruments[1].perfTicks = 0;
    const std::vector<uint8_t> bytes = WriteTune(tune);
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    ASSERT_TRUE(seq.LoadTune(bytes.data(), bytes.size()));
    ASSERT_TRUE(seq.StartSubsong(0));
    // Plays the first row before the counters are planted, so that starting its note cannot
    // overwrite them.
    seq.PlayTick();
    SeqChannel& ch = seq.channels[0];
    ch.slideActive = true;
    ch.slideToTarget = false;
    ch.slideStep = 255;
    // Each offset starts 100 away from its limit, so a single step of 255 towards that limit
    // already crosses it. The period made from the wrapped offset must still come out between 113
    // and 3424.
    ch.slideOffset = INT32_MAX - 100;
    ch.perfSlideOffset = INT32_MIN + 100;
    for (int32_t t = 0; t < 8; ++t) {
        seq.PlayTick();
        EXPECT_GE(ch.nextPeriod, 113);
        EXPECT_LE(ch.nextPeriod, 3424);
    }
    seq.row = 1;
    // INT32_MAX / 10 is 214748364; one more decimal digit, a 9, would make 2147483649, just past
    // the largest value, 2147483647. Row 1 holds the B99 that is read twice here.
    seq.jumpPosition = INT32_MAX / 10;
    seq.ReadRow(0);
    seq.ReadRow(0);
    EXPECT_TRUE(seq.breakPending);
    // Replaces the stopped tempo of F00 by one tick per row with one tick left, so the next
    // PlayTick finishes the row and acts on the pending break.
    seq.ticksPerRow = 1;
    seq.rowCountdown = 1;
    seq.PlayTick();
    EXPECT_GE(seq.position, 0);
    EXPECT_LT(seq.position, seq.tune.positionCount);
}

TEST(BadInput, RejectedModuleLeavesASilentTune) {
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    const std::vector<uint8_t> demo = MakeDemoTune();
    ASSERT_TRUE(seq.LoadTune(demo.data(), demo.size()));
    ASSERT_TRUE(seq.StartSubsong(0));
    // One tick gives the channels instruments from the demo tune. The failed load below drops
    // those instruments, so a pointer kept in a channel would refer to something that is gone.
    seq.PlayTick();
    // 200 bytes keep the whole header, so the load gets past the checks on magic and revision and
    // fails with Truncated.
    const std::vector<uint8_t> cut(demo.begin(), demo.begin() + 200);
    TuneError error = TuneError::None;
    EXPECT_FALSE(seq.LoadTune(cut.data(), cut.size(), &error));
    EXPECT_EQ(error, TuneError::Truncated);
    for (const SeqChannel& ch : seq.channels) EXPECT_EQ(ch.instrument, nullptr);
    EXPECT_TRUE(seq.tune.instruments.empty());
    PcmOutput out;
    ASSERT_TRUE(out.Configure(44100, 16, 2, 1.0f));
    out.sequencer = &seq;
    // Rendering must still work after the failed load, and every sum must be exactly zero.
    out.RenderBlock();
    for (int32_t sum : out.mixBuffer) ASSERT_EQ(sum, 0);
}

TEST(BadInput, MutatedModulesLoadOrFailCleanly) {
    const std::vector<uint8_t> demo = MakeDemoTune();
    // The fixed seed gives the same mutants on every run, so a failure can be repeated.
    std::mt19937 rng(2008);
    // One sequencer serves all rounds, so whatever a mutant or a rejected load leaves behind is
    // carried into the next load.
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    for (int32_t round = 0; round < 150; ++round) {
        std::vector<uint8_t> bytes = demo;
        // Between 1 and 12 bytes are overwritten; a later edit may hit the same byte again.
        const int32_t edits = 1 + static_cast<int32_t>(rng() % 12);
        for (int32_t e = 0; e < edits; ++e)
            bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
        // Every fifth mutant is also cut to between 0 and size - 1 bytes, so it is always shorter
        // than the demo and may be empty.
        if (round % 5 == 0) bytes.resize(rng() % bytes.size());
        // Being rejected is a valid outcome. Only the mutants that load have to play within the
        // limits.
        if (!seq.LoadTune(bytes.data(), bytes.size())) continue;
        ASSERT_TRUE(seq.StartSubsong(static_cast<int32_t>(rng() % (seq.tune.subsongCount + 1))));
        RenderChecked(seq, 5, "mutant");
    }
}

}  // namespace
}  // namespace kel
