/*
 * Compares the built waveform bank with known samples, from single short waves up to a hash of the
 * whole bank. Read turns a set number and an offset into a slice of the shared bank, and SquareAt
 * gives the offset of one square. The shared bank is built once and only read; tests that need
 * another bank make their own. The last test checks the addresses a sequencer derives from a bank.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "music/ahx/ahx.h"
#include "tune_support.h"

namespace kel {
namespace {

using Samples = std::vector<int32_t>;

// Widens the signed bytes to int32_t, so a failed comparison prints numbers and not characters.
// The caller keeps set, offset and count inside the bank, as the pointer carries no bounds.
Samples Read(int32_t set, int32_t offset, int32_t count) {
    const int8_t* p = test::SharedBank().bytes.data() + set * kFilterSetSize + offset;
    return Samples(p, p + count);
}

// The squares lie one after another, 128 samples each, so square 31 starts 31 * 128 = 3968 past
// kSquareOffset.
int32_t SquareAt(int32_t w) {
    return kSquareOffset + 128 * w;
}

TEST(WaveformBank, UnfilteredTrianglesAndSawtooths) {
    struct Case {
        int32_t offset;
        Samples samples;
    };
    const std::vector<Case> cases = {
        {kTriangleOffset + 0, {0, 127, 0, -128}},
        {kTriangleOffset + 4, {0, 64, 127, 64, 0, -64, -128, -64}},
        {kTriangleOffset + 12,
         {0, 32, 64, 96, 127, 96, 64, 32, 0, -32, -64, -96, -128, -96, -64, -32}},
        {kSawtoothOffset + 0, {-128, -43, 42, 127}},
        {kSawtoothOffset + 4, {-128, -92, -56, -20, 16, 52, 88, 124}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(kUnfilteredSet, c.offset, static_cast<int32_t>(c.samples.size())), c.samples)
            << "offset " << c.offset;
    }
    // The 128-sample sawtooth runs -128, -126, ... 126 in steps of 2.
    const Samples saw = Read(kUnfilteredSet, kSawtoothOffset + LengthOffsets[5], 128);
    for (int32_t k = 0; k < 128; ++k) EXPECT_EQ(saw[k], -128 + 2 * k);
    // The 128-sample triangle peaks at 127 on sample 32 and bottoms at -128 on sample 96.
    const Samples tri = Read(kUnfilteredSet, kTriangleOffset + LengthOffsets[5], 128);
    // The slope is 4 a sample, so sample 31 is 31 * 4 = 124. Sample 32 would be 128, which a
    // signed byte can't hold, and stops at 127; -128 at the bottom fits.
    EXPECT_EQ(tri[31], 124);
    EXPECT_EQ(tri[32], 127);
    EXPECT_EQ(tri[33], 124);
    EXPECT_EQ(tri[96], -128);
    EXPECT_EQ(tri[97], -124);
}

TEST(WaveformBank, UnfilteredSquares) {
    for (int32_t w : {0, 1, 15, 31}) {
        const Samples sq = Read(kUnfilteredSet, SquareAt(w), 128);
        // Each step of w turns two low samples high: w = 0 has 126 low and 2 high, w = 31 has 64
        // of each. Counting both parts in full pins each sample and the one place where the level
        // changes.
        const int32_t low = 126 - 2 * w;
        EXPECT_EQ(std::count(sq.begin(), sq.begin() + low, -128), low) << w;
        EXPECT_EQ(std::count(sq.begin() + low, sq.end(), 127), 128 - low) << w;
    }
}

TEST(WaveformBank, NoiseTable) {
    const Samples noise = Read(kUnfilteredSet, kNoiseOffset, kNoiseLength);
    const Samples first = {0x7F, 0x7F,  -0x58, -0x1E, 0x78,  0x3E,  0x2C, -0x6E,
                           0x52, -0x2B, -0x80, -0x80, -0x55, -0x80, 0x7F, 0x37};
    EXPECT_EQ(Samples(noise.begin(), noise.begin() + 16), first);
    EXPECT_EQ(std::count(noise.begin(), noise.end(), 127), 491);
    EXPECT_EQ(std::count(noise.begin(), noise.end(), -128), 466);
}

// Expected values from a separate derivation of the filter; the float-against-double
// cases are samples where holding mid and high in double precision would differ.
TEST(WaveformBank, FilteredSets) {
    // Low-pass pass p is read from set p and high-pass pass p from set 32 + p, so pass 30 appears
    // as sets 30 and 62.
    struct Case {
        const char* name;
        int32_t set;
        int32_t offset;
        Samples samples;
    };
    const int32_t saw128 = kSawtoothOffset + LengthOffsets[5];
    const std::vector<Case> cases = {
        {"low-pass pass 0 triangle 4", 0, 0, {2, 3, 4, 3}},
        {"high-pass pass 0 triangle 4", 32, 0, {0, 126, -14, -128}},
        {"high-pass pass 0 triangle 16",
         32,
         12,
         {20, 53, 82, 107, 127, 84, 42, 4, -30, -60, -87, -111, -128, -84, -40, -1}},
        {"low-pass pass 30 sawtooth 8",
         30,
         kSawtoothOffset + 4,
         {-30, -87, -27, -29, 39, 42, 109, 116}},
        {"high-pass pass 30 sawtooth 8",
         62,
         kSawtoothOffset + 4,
         {-128, 66, 77, -41, 47, -43, 42, -40}},
        {"low-pass pass 30 square 31",
         30,
         SquareAt(31),
         {-29, -128, -102, -128, -118, -128, -124, -128}},
        {"high-pass pass 30 square 31", 62, SquareAt(31), {-128, 29, 91, -45, 35, -17, 13, -6}},
        {"low-pass pass 15 square 0", 15, SquareAt(0), {39, 11, -59, -113, -128, -128}},
        {"high-pass pass 15 square 0", 47, SquareAt(0), {-128, -128, -97, 38, 66, 37, 12, 4, 1, 0}},
        {"low-pass pass 7 noise",
         7,
         kNoiseOffset,
         {48, 60, 55, 41, 42, 45, 47, 32, 29, 18, -8, -40}},
        {"high-pass pass 7 noise",
         39,
         kNoiseOffset,
         {115, 71, -128, -72, 118, 16, -10, -128, 90, -64}},
        {"single precision: high-pass pass 4 sawtooth 128",
         36,
         saw128,
         {-128, -128, -128, -112, -52, -6, 27, 52}},
        {"single precision: low-pass pass 8 sawtooth 128",
         8,
         saw128 + 78,
         {24, 26, 28, 30, 32, 34, 36, 38}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.set, c.offset, static_cast<int32_t>(c.samples.size())), c.samples)
            << c.name;
    }
}

TEST(WaveformBank, WholeBankMatchesReference) {
    // FNV-1a over all 410,760 bytes, from the same separate derivation.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (int8_t v : test::SharedBank().bytes) {
        // Without the cast a negative sample would be sign-extended: -128 would enter the hash as
        // 0xFFFFFFFFFFFFFF80 and not as the byte 0x80.
        hash ^= static_cast<uint8_t>(v);
        hash *= 0x100000001b3ull;
    }
    EXPECT_EQ(hash, 0xb341cea4b74b16e3ull);

    WaveformBank fresh;
    // A byte that BuildWaveforms skipped would keep 0x55 and show up in the comparison.
    fresh.bytes.fill(0x55);
    BuildWaveforms(fresh);
    EXPECT_TRUE(fresh.bytes == test::SharedBank().bytes);
}

TEST(WaveformBank, AddressingByFilterPosition) {
    // Position 32 is the unfiltered set; 31 the strongest low-pass pass, 33 the
    // gentlest high-pass pass. The sequencer's base pointers sit in the unfiltered set.
    AhxSequencer seq;
    seq.PrepareWaveforms(&test::SharedBank());
    EXPECT_FALSE(seq.ownsBank);
    const int8_t* u = test::SharedBank().bytes.data() + kUnfilteredSet * kFilterSetSize;
    EXPECT_EQ(seq.waveBase[0], u);
    // 252 is 4 + 8 + 16 + 32 + 64 + 128, one wave of each length; 4600 is 2 * 252 + 32 * 128, past
    // two such runs and 32 squares.
    EXPECT_EQ(seq.waveBase[1], u + 252);
    EXPECT_EQ(seq.waveBase[3], u + 4600);

    // With no bank passed in, the sequencer makes and owns one with the same bytes.
    AhxSequencer own;
    own.PrepareWaveforms();
    EXPECT_TRUE(own.ownsBank);
    EXPECT_TRUE(own.bank->bytes == test::SharedBank().bytes);
}

}  // namespace
}  // namespace kel
