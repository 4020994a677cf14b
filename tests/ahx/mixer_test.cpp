/*
 * Checks how PcmOutput turns sequencer channels into samples, first in parts and then as whole
 * blocks. Bench fills the channels by hand so that MixChannels can be compared with the plain loop
 * in ReferenceMix; the last tests drive a real sequencer through RenderBlock. Data runs from a
 * channel's sampleBuffer through gainTable into mixBuffer, and ConvertSums makes bytes of it. The
 * tests call Configure and set the sequencer pointer before they render, and mixPositions carry
 * over from one call to the next.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "music/ahx/ahx.h"
#include "song.h"
#include "tests/support/allocations.h"
#include "tune_support.h"

namespace kel {
namespace {

using test::AddInstrument;
using test::HeldInstrument;
using test::Perf;
using test::Player;
using Ints = std::vector<int32_t>;

// Mixer positions are 16.16 fixed point, so this is the end of a channel's 640 samples. A position
// equal to it is still read and lands on the guard byte at index 640; only a larger one wraps.
constexpr int32_t kEnd = 640 << 16;

TEST(PcmOutput, GainTable) {
    PcmOutput out;
    ASSERT_TRUE(out.Configure(44100, 16, 2, 1.0f));
    for (int32_t j = 0; j < 256; ++j) {
        EXPECT_EQ(out.gainTable[64][j], j - 128) << j;
        EXPECT_EQ(out.gainTable[0][j], 0) << j;
    }
    struct Case {
        float gain;
        int32_t volume, index, entry;
    };
    // An entry is (index - 128) * volume * gain / 64 with the fraction dropped toward zero. Volume
    // 1 at index 127 gives -1/64, which is 0 and not -1; volume 3 gives -63/64 = 0 at index 107
    // but -66/64 = -1 at index 106.
    const std::vector<Case> cases = {
        {1.0f, 32, 0, -64},
        {1.0f, 32, 255, 63},
        {1.0f, 1, 0, -2},
        {1.0f, 1, 255, 1},
        {1.0f, 1, 127, 0},
        {1.0f, 3, 107, 0},
        {1.0f, 3, 106, -1},
        {0.5f, 64, 0, -64},
        {1.5f, 64, 255, 190},
        {1.5f, 64, 0, -192},
        {0.3f, 17, 3, -9},
        // 640 x 0.7f is 447.99999 in double precision but rounds to 448 in single.
        {0.7f, 10, 192, 7},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(out.SetParam(0, c.gain));
        EXPECT_EQ(out.gainTable[c.volume][c.index], c.entry)
            << "gain " << c.gain << " volume " << c.volume << " index " << c.index;
    }
    float gain = 0;
    EXPECT_TRUE(out.GetParam(0, gain));
    EXPECT_EQ(gain, 0.7f);
}

TEST(PcmOutput, ParametersAndOptions) {
    PcmOutput out;
    float gain = 0;
    int32_t option = -1;
    EXPECT_TRUE(out.Configure(44100, 16, 2, 1.0f));
    // A frame is a fiftieth of a second: 44100 / 50 = 882 samples, times 2 frames = 1764. The
    // one-frame setup at the end of the test gives 22050 / 50 = 441.
    EXPECT_EQ(out.BlockLength(), 1764);
    EXPECT_FALSE(out.SetParam(1, 2.0f));
    EXPECT_FALSE(out.GetParam(1, gain));
    EXPECT_FALSE(out.SetParam(0, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(out.SetParam(0, 1e9f));
    // The rejected calls above must leave the stored gain at 1.0.
    EXPECT_TRUE(out.GetParam(0, gain));
    EXPECT_EQ(gain, 1.0f);
    EXPECT_TRUE(out.GetOption(1, option));
    EXPECT_EQ(option, 0);
    EXPECT_TRUE(out.SetOption(1, 1));
    EXPECT_TRUE(out.GetOption(1, option));
    EXPECT_EQ(option, 1);
    EXPECT_FALSE(out.SetOption(0, 1));
    EXPECT_FALSE(out.GetOption(2, option));
    EXPECT_FALSE(out.Play(nullptr));
    EXPECT_TRUE(out.Release());
    EXPECT_EQ(out.BlockLength(), 0);

    struct Bad {
        int32_t rate, bits, frames;
    };
    for (const Bad& b : {Bad{0, 16, 2}, Bad{44100, 12, 2}, Bad{44100, 16, 0}, Bad{-5, 8, 1},
                         Bad{44100, 16, 100000}}) {
        EXPECT_FALSE(out.Configure(b.rate, b.bits, b.frames, 1.0f)) << b.rate << " " << b.bits;
    }
    EXPECT_TRUE(out.Configure(22050, 8, 1, 1.0f));
    EXPECT_EQ(out.BlockLength(), 441);
}

TEST(PcmOutput, MixStep) {
    struct Case {
        int32_t period, rate, step;
    };
    // The step is how far a channel moves in its buffer per output sample, in 16.16 fixed point.
    // It falls as the period grows: 428 gives 12428, about 0.19 of a sample, and 856 gives half of
    // that. Period 0 must give 0 instead of a division by zero.
    for (const Case& c : {Case{428, 44100, 12428}, Case{113, 44100, 47075}, Case{3424, 44100, 1553},
                          Case{856, 44100, 6214}, Case{0, 44100, 0}}) {
        EXPECT_EQ(MixStep(c.period, c.rate), c.step) << c.period;
    }
}

TEST(ConvertSums, SixteenAndEightBits) {
    // Four channels at volume 64 and gain 1.0 sum to between 4 * -128 = -512 and 4 * 127 = 508.
    // Sixteen-bit output multiplies by 64 and clamps, so 511 becomes 32704, while 512 would be
    // 32768 and is held at 32767.
    const Ints sums = {0, 1, 508, -512, 511, 512, -513, 100000, -100000, -1, 3, -4};
    std::vector<uint8_t> out(sums.size() * 2);
    ASSERT_EQ(ConvertSums(sums.data(), sums.size(), 16, out.data()), sums.size() * 2);
    const Ints expected16 = {0,      64,    32512,  -32768, 32704, 32767,
                             -32768, 32767, -32768, -64,    192,   -256};
    for (size_t i = 0; i < sums.size(); ++i) {
        EXPECT_EQ(static_cast<int16_t>(out[2 * i] | (out[2 * i + 1] << 8)), expected16[i])
            << sums[i];
    }
    EXPECT_EQ(out[4], 0x00);  // 32,512 = 0x7F00, little-endian
    EXPECT_EQ(out[5], 0x7F);

    ASSERT_EQ(ConvertSums(sums.data(), sums.size(), 8, out.data()), sums.size());
    // Eight-bit output is unsigned around 128. The sum is divided by 4 and rounded down, so 3
    // stays at 128 while -1 already gives 127. Values past the ends are held at 0 and 255.
    const Ints expected8 = {128, 128, 255, 0, 255, 255, 0, 255, 0, 127, 128, 127};
    for (size_t i = 0; i < sums.size(); ++i) EXPECT_EQ(out[i], expected8[i]) << sums[i];
    EXPECT_EQ(ConvertSums(sums.data(), sums.size(), 24, out.data()), 0u);
}

// Channel state set by hand, so the mixer can be checked on its own.
struct Bench {
    AhxSequencer seq;
    PcmOutput out;
    Bench() {
        out.Configure(44100, 16, 2, 1.0f);
        // The output keeps a plain pointer to the sequencer in this same object, so a copied Bench
        // would still mix the channels of the one it was copied from.
        out.sequencer = &seq;
    }
    void Set(int32_t c, int32_t volume, int32_t period, uint32_t seed) {
        SeqChannel& ch = seq.channels[c];
        ch.outVolume = volume;
        ch.outPeriod = period;
        std::mt19937 rng(seed);
        for (int32_t k = 0; k < 640; ++k) ch.sampleBuffer[k] = static_cast<int8_t>(rng());
        ch.sampleBuffer[640] = ch.sampleBuffer[0];
    }
};

// The simplest reading of the mixer: a wrap test before every sample.
Ints ReferenceMix(const AhxSequencer& seq, const PcmOutput& out, std::array<int32_t, 4>& positions,
                  int32_t count) {
    Ints sums(count, 0);
    for (int32_t c = 0; c < 4; ++c) {
        const SeqChannel& ch = seq.channels[c];
        if (ch.outVolume == 0 || ch.outPeriod == 0) continue;
        const int32_t step = MixStep(ch.outPeriod, 44100);
        for (int32_t k = 0; k < count; ++k) {
            // One subtraction is enough because a step stays under one sample at the periods used,
            // at most 47075 of 65536 at period 113.
            if (positions[c] > kEnd) positions[c] -= kEnd;
            // The table row is the volume, 0 to 64. Adding 128 turns the signed sample into the
            // column, -128 to 0 and 127 to 255.
            sums[k] += out.gainTable[ch.outVolume][ch.sampleBuffer[positions[c] >> 16] + 128];
            positions[c] += step;
        }
    }
    return sums;
}

TEST(PcmOutput, MixChannelsMatchesPerSampleWrapping) {
    Bench b;
    std::mt19937 rng(7);
    std::array<int32_t, 4> reference{};
    for (int32_t round = 0; round < 200; ++round) {
        for (int32_t c = 0; c < 4; ++c) {
            const int32_t period = 113 + static_cast<int32_t>(rng() % (3424 - 113 + 1));
            b.Set(c, static_cast<int32_t>(rng() % 65), period, rng());
        }
        const int32_t count = 1 + static_cast<int32_t>(rng() % 1764);
        // ReferenceMix starts from zero sums, so the buffer must too.
        std::fill(b.out.mixBuffer.begin(), b.out.mixBuffer.end(), 0);
        int32_t cursor = 0;
        b.out.MixChannels(count, cursor);
        ASSERT_EQ(cursor, count);
        const Ints expected = ReferenceMix(b.seq, b.out, reference, count);
        ASSERT_EQ(Ints(b.out.mixBuffer.begin(), b.out.mixBuffer.begin() + count), expected)
            << "round " << round;
        ASSERT_EQ(b.out.mixPositions, reference) << "round " << round;
    }
}

TEST(PcmOutput, GuardByteAndWrap) {
    Bench b;
    b.Set(0, 64, 428, 1);
    SeqChannel& ch = b.seq.channels[0];
    ch.sampleBuffer[0] = 10;
    ch.sampleBuffer[1] = 20;
    ch.sampleBuffer[640] = 33;  // distinct from sample 0 to show which is read
    for (bool interpolate : {false, true}) {
        b.out.SetOption(1, interpolate);
        b.out.mixPositions[0] = kEnd;  // exactly the end: the guard byte, then the wrap
        std::fill(b.out.mixBuffer.begin(), b.out.mixBuffer.end(), 0);
        int32_t cursor = 0;
        b.out.MixChannels(2, cursor);
        // The fraction is 0 at kEnd, so both modes give the guard byte itself, and volume 64 at
        // gain 1.0 passes it unchanged. The next position, kEnd + 12428, wraps to 12428 and not to
        // 0.
        EXPECT_EQ(b.out.mixBuffer[0], 33) << interpolate;
        const int32_t f = 12428 & 0xFFFF;
        // Interpolation weighs samples 0 and 1 by the fraction: (10 * 53108 + 20 * 12428) >> 16 =
        // 779640 >> 16 = 11.
        EXPECT_EQ(b.out.mixBuffer[1], interpolate ? (10 * (65536 - f) + 20 * f) >> 16 : 10)
            << interpolate;
        EXPECT_EQ(b.out.mixPositions[0], 2 * 12428);
    }
}

TEST(PcmOutput, SilentChannelsKeepTheirPositions) {
    Bench b;
    b.Set(0, 0, 428, 1);  // volume 0
    b.Set(1, 64, 0, 2);   // no period yet
    b.Set(2, 64, 856, 3);
    // Only channel 2 has both a volume and a period, so it alone advances, by 100 * 6214, which
    // stays short of the wrap.
    b.out.mixPositions = {1000, 2000, 3000, 4000};
    int32_t cursor = 0;
    b.out.MixChannels(100, cursor);
    EXPECT_EQ(b.out.mixPositions[0], 1000);
    EXPECT_EQ(b.out.mixPositions[1], 2000);
    EXPECT_EQ(b.out.mixPositions[2], 3000 + 100 * 6214);
    EXPECT_EQ(b.out.mixPositions[3], 4000);
    // The cursor cannot be driven past the block.
    cursor = 1700;
    b.out.MixChannels(500, cursor);
    EXPECT_EQ(cursor, 1764);
}

TEST(PcmOutput, RenderBlockTicksAndTail) {
    struct Case {
        int32_t multiplier, samplesPerTick;
    };
    // A tick lasts 882 / multiplier samples with the fraction dropped. With multiplier 4 that is
    // 220, so the block's 8 ticks fill 1760 samples and the last 4 must stay zero; the other
    // multipliers fill the block completely.
    for (const Case& c : {Case{1, 882}, Case{2, 441}, Case{3, 294}, Case{4, 220}}) {
        AhxTune tune = test::EmptyTune(64, 1, 2);
        tune.tickMultiplier = c.multiplier;
        tune.positions[0] = {1, 1, 1, 1, 0, 0, 0, 0};
        TuneInstrument ins = HeldInstrument(5);
        ins.perfSteps = {Perf(2)};  // sawtooth: almost no zero samples
        AddInstrument(tune, ins);
        tune.tracks[1][0] = {25, 1, 0xF, 1};  // one tick a row, to count ticks
        Player p(tune);
        PcmOutput out;
        ASSERT_TRUE(out.Configure(44100, 16, 2, 1.0f));
        out.sequencer = &p.seq;
        out.RenderBlock();
        EXPECT_EQ(p.seq.row, 2 * c.multiplier) << c.multiplier;
        const int32_t filled = 2 * c.multiplier * c.samplesPerTick;
        int32_t silentTail = 0;
        for (int32_t k = filled; k < 1764; ++k) silentTail += out.mixBuffer[k] == 0;
        EXPECT_EQ(silentTail, 1764 - filled) << c.multiplier;
        int32_t zeros = 0;
        for (int32_t k = 0; k < filled; ++k) zeros += out.mixBuffer[k] == 0;
        EXPECT_LT(zeros, filled / 10) << c.multiplier;
        // The first tick publishes before it is mixed: the block starts with sound.
        EXPECT_NE(out.mixBuffer[0], 0);
    }
}

std::vector<int32_t> RenderBlocks(PcmOutput& out, int32_t blocks) {
    std::vector<int32_t> all;
    for (int32_t i = 0; i < blocks; ++i) {
        out.RenderBlock();
        all.insert(all.end(), out.mixBuffer.begin(), out.mixBuffer.end());
    }
    return all;
}

TEST(PcmOutput, RenderingIsAPureFunctionOfTuneAndCarriedState) {
    const std::vector<uint8_t> demo = MakeDemoTune();
    // The tune is loaded and started on each call, so a second render replays it from the top
    // while the noise state and the mix positions stay as they were.
    auto render = [&](AhxSequencer& seq, PcmOutput& out, int32_t blocks) {
        EXPECT_TRUE(seq.LoadTune(demo.data(), demo.size()));
        EXPECT_TRUE(seq.StartSubsong(0));
        out.sequencer = &seq;
        return RenderBlocks(out, blocks);
    };
    AhxSequencer a, b;
    a.PrepareWaveforms(&test::SharedBank());
    b.PrepareWaveforms(&test::SharedBank());
    PcmOutput outA, outB;
    ASSERT_TRUE(outA.Configure(44100, 16, 2, 1.0f));
    ASSERT_TRUE(outB.Configure(44100, 16, 2, 1.0f));
    const std::vector<int32_t> first = render(a, outA, 200);
    EXPECT_EQ(render(b, outB, 200), first);

    // A second tune starts from the positions and noise state the first one left.
    const std::array<int32_t, 4> positions = outA.mixPositions;
    const uint32_t noise = a.noiseState;
    EXPECT_NE(noise, 0u);
    // Configuring again must keep the mix positions, since the next tune goes on from them.
    ASSERT_TRUE(outA.Configure(44100, 16, 2, 1.0f));
    EXPECT_EQ(outA.mixPositions, positions);
    const std::vector<int32_t> again = render(a, outA, 200);
    EXPECT_NE(again, first);
    AhxSequencer c;
    c.PrepareWaveforms(&test::SharedBank());
    // A new pair given only these two values has to repeat the second run exactly, which shows
    // that they are what carries over between tunes.
    c.noiseState = noise;
    PcmOutput outC;
    ASSERT_TRUE(outC.Configure(44100, 16, 2, 1.0f));
    outC.mixPositions = positions;
    EXPECT_EQ(render(c, outC, 200), again);
}

TEST(PcmOutput, RenderingAllocatesNothing) {
    const std::vector<uint8_t> demo = MakeDemoTune();
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    ASSERT_TRUE(seq.LoadTune(demo.data(), demo.size()));
    ASSERT_TRUE(seq.StartSubsong(0));
    PcmOutput out;
    ASSERT_TRUE(out.Configure(44100, 16, 2, 1.0f));
    out.sequencer = &seq;
    out.SetOption(1, 1);
    std::vector<uint8_t> pcm(out.mixBuffer.size() * 2);
    const int64_t before = testing::heapAllocations.load();
    {
        // A deliberate allocation proves that the counter is live; the final comparison would also
        // pass with a counter that stands still.
        std::vector<int> probe(3);
        EXPECT_GT(testing::heapAllocations.load(), before) << "counter works";
    }
    const int64_t start = testing::heapAllocations.load();
    for (int32_t i = 0; i < 500; ++i) {
        out.RenderBlock();
        ConvertSums(out.mixBuffer.data(), out.mixBuffer.size(), 16, pcm.data());
    }
    EXPECT_EQ(testing::heapAllocations.load(), start);
}

}  // namespace
}  // namespace kel
