/*
 * Synthesises two pieces of music without any input files. The tracker module is built from
 * generated samples and patterns, then laid out byte by byte as headers, order table, pattern
 * cells and sample data. Sample numbers in the patterns are one-based positions in the list from
 * MakeSamples, so reordering that list changes the instruments. The pad tune is separate and
 * computes each PCM value directly from its time.
 */
#include "music.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace demogen {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Amiga periods of octaves 1 to 3, C to B.
constexpr uint16_t kPeriods[36] = {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
                                   428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
                                   214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113};

// The data length should be even, because the module header counts it in 16-bit words.
struct Sample {
    std::string name;
    std::vector<int8_t> data;
    uint8_t volume = 64;
    bool loops = false;
};

// A default cell has no note, sample or effect and comes out as four zero bytes.
struct Cell {
    int note = -1;  // index into kPeriods, -1 for none
    int sample = 0;
    int effect = 0;
    int param = 0;
};

using Pattern = std::vector<Cell>;  // 64 rows x 4 channels

// Deterministic noise so that every build makes the same bytes.
uint32_t NextNoise(uint32_t& state) {
    // Unsigned overflow wraps, which the generator relies on. The low eight bits are dropped
    // because they repeat soonest.
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

std::vector<Sample> MakeSamples() {
    std::vector<Sample> samples(5);
    samples[0] = {"lead square", {}, 40, true};
    // Sixteen high and sixteen low values make exactly one cycle, so the loop joins without a
    // click.
    for (int i = 0; i < 32; ++i) samples[0].data.push_back(i < 16 ? 90 : -90);
    samples[1] = {"bass saw", {}, 56, true};
    // Integer steps run from -110 at i = 0 to 110 at i = 63, within int8_t.
    for (int i = 0; i < 64; ++i) samples[1].data.push_back(int8_t(-110 + i * 220 / 63));
    samples[2] = {"kick", {}, 64, false};
    for (int i = 0; i < 3000; ++i) {
        const double t = i / 16574.0;
        // Falls from 205 towards 45 as the sound decays, giving the drop in pitch.
        const double freq = 160.0 * std::exp(-t * 18.0) + 45.0;
        const double env = std::exp(-t * 9.0);
        samples[2].data.push_back(int8_t(120.0 * env * std::sin(2 * kPi * freq * t * 3.0)));
    }
    samples[3] = {"hat", {}, 36, false};
    uint32_t noise = 12345;
    for (int i = 0; i < 1200; ++i) {
        const double env = std::exp(-i / 180.0);
        // The subtraction wraps as unsigned and the cast to int brings it back to -100 to 99. Only
        // then does the envelope scale it.
        samples[3].data.push_back(int8_t(int(NextNoise(noise) % 200 - 100) * env));
    }
    samples[4] = {"pad sine", {}, 30, true};
    for (int i = 0; i < 64; ++i)
        samples[4].data.push_back(int8_t(100 * std::sin(2 * kPi * i / 64)));
    return samples;
}

void PutBigEndian16(std::vector<uint8_t>& out, int value) {
    out.push_back(uint8_t(value >> 8));
    out.push_back(uint8_t(value));
}

// Fills channels for bass, pad, drums and lead. Later assignments replace a whole cell, so their
// order within the loop matters.
Pattern MakePattern(const int (&bass)[4], const int (&chord)[3], bool fill) {
    Pattern rows(64 * 4);
    auto cell = [&](int row, int channel) -> Cell& { return rows[row * 4 + channel]; };
    for (int row = 0; row < 64; ++row) {
        const int bar = row / 16;
        if (row % 4 == 0) cell(row, 0) = {bass[bar], 2};
        if (row % 8 == 0) cell(row, 1) = {-1, 0};
        if (row % 8 == 0) cell(row, 2) = {24 + 0, 3};             // kick at C-3
        if (row % 8 == 4) cell(row, 2) = {24 + 7, 4, 0xC, 0x30};  // hat, softer
        // Takes over rows 56, 58, 60 and 62, replacing the kick on row 56 and the hat on row 60.
        if (fill && row >= 56 && row % 2 == 0) cell(row, 2) = {24 + 9, 4, 0xC, 0x20};
        // Arpeggio over the chord: the lead plays the root with 0xy arpeggio.
        if (row % 16 == 0) {
            // Each nibble holds a distance from the root in semitones: chord 9, 12, 16 gives 3 and
            // 7, so 0x37. Distances must stay within 0 to 15.
            cell(row, 3) = {chord[0] + 12, 1, 0x0,
                            (chord[1] - chord[0]) << 4 | (chord[2] - chord[0])};
        } else if (row % 16 == 8) {
            cell(row, 3) = {-1, 0, 0x0, (chord[1] - chord[0]) << 4 | (chord[2] - chord[0])};
        } else if (row % 2 == 0) {
            // Repeats the effect without a note, so the arpeggio goes on over the held lead on
            // even rows.
            cell(row, 3) = {-1, 0, 0x0, (chord[1] - chord[0]) << 4 | (chord[2] - chord[0])};
        }
        // Must come after the empty cell set above, which would otherwise wipe out the pad note.
        if (row % 16 == 0) cell(row, 1) = {chord[0], 5, 0xC, 0x28};
    }
    return rows;
}

}  // namespace

std::vector<uint8_t> MakeTrackerModule() {
    const std::vector<Sample> samples = MakeSamples();
    const char title[20] = "harbour lights";
    std::vector<uint8_t> out(title, title + sizeof title);
    // All 31 headers are written, used or not, since what follows sits at fixed offsets.
    for (int i = 0; i < 31; ++i) {
        char name[22] = {};
        int words = 0, volume = 0, repeat = 0, repeatLength = 1;
        if (i < int(samples.size())) {
            // Copies at most 21 characters into a zeroed array, so the name stays terminated and
            // padded.
            std::strncpy(name, samples[i].name.c_str(), sizeof name - 1);
            words = int(samples[i].data.size() / 2);
            volume = samples[i].volume;
            // A looping sample repeats from its start over its full length; the others keep a
            // repeat length of 1.
            if (samples[i].loops) repeatLength = words;
        }
        for (char ch : name) out.push_back(uint8_t(ch));
        PutBigEndian16(out, words);
        out.push_back(0);  // finetune
        out.push_back(uint8_t(volume));
        PutBigEndian16(out, repeat);
        PutBigEndian16(out, repeatLength);
    }
    // Chord progression Am F C G over two patterns, then a variation.
    const int bassA[4] = {9, 5, 0, 7};
    const int chordA[3] = {9, 12, 16};
    const int bassB[4] = {5, 7, 9, 9};
    const int chordB[3] = {5, 9, 12};
    const int chordC[3] = {0, 4, 7};
    std::vector<Pattern> patterns = {
        MakePattern(bassA, chordA, false), MakePattern(bassA, chordC, true),
        MakePattern(bassB, chordB, false), MakePattern(bassB, chordA, true)};
    // Indexes into the patterns above, so pattern 0 and pattern 1 are each stored once but played
    // twice.
    const uint8_t order[] = {0, 1, 0, 2, 3, 1};
    out.push_back(uint8_t(sizeof order));
    out.push_back(127);
    for (int i = 0; i < 128; ++i) out.push_back(i < int(sizeof order) ? order[i] : 0);
    out.insert(out.end(), {'M', '.', 'K', '.'});
    for (const Pattern& pattern : patterns) {
        for (const Cell& c : pattern) {
            // The period takes 12 bits, split over two bytes. Note 21, sample 1 and parameter 0x37
            // give period 254 and the bytes 00 FE 10 37.
            const int period = c.note >= 0 ? kPeriods[c.note % 36] : 0;
            out.push_back(uint8_t((c.sample & 0xF0) | (period >> 8)));
            out.push_back(uint8_t(period & 0xFF));
            out.push_back(uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
            out.push_back(uint8_t(c.param));
        }
    }
    // Sample data carries no markers, so it must follow the order of the headers.
    for (const Sample& s : samples) out.insert(out.end(), s.data.begin(), s.data.end());
    return out;
}

std::vector<int16_t> MakePadTune(int rate, int seconds) {
    // Am - F - C - G, two seconds each, a soft detuned saw pad with a bell on top.
    const double roots[4] = {220.0, 174.61, 261.63, 196.0};
    const double thirds[4] = {261.63, 220.0, 329.63, 246.94};
    const double fifths[4] = {329.63, 261.63, 392.0, 293.66};
    std::vector<int16_t> out(size_t(rate) * seconds);
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / rate;
        const int chord = int(t / 2.0) % 4;
        const double inChord = std::fmod(t, 2.0);
        // Fades in and out over a quarter of a second, so the jump to the next chord happens in
        // silence.
        const double swell = std::min(1.0, inChord * 4.0) * std::min(1.0, (2.0 - inChord) * 4.0);
        double v = 0;
        for (double f : {roots[chord] / 2, thirds[chord], fifths[chord]}) {
            // The second sine is 0.3 percent sharp and beats slowly against the first: 110 Hz
            // against 110.33 Hz beats about once in three seconds.
            v += 0.22 * std::sin(2 * kPi * f * t) + 0.08 * std::sin(2 * kPi * f * 1.003 * t);
        }
        const double bellTime = std::fmod(t, 0.5);
        v += 0.18 * std::exp(-bellTime * 6) * std::sin(2 * kPi * fifths[chord] * 2 * t);
        // The partials can add up to 1.08, so the clamp comes before scaling to a peak of 20000.
        out[i] = int16_t(std::lround(std::clamp(v * swell, -1.0, 1.0) * 20000));
    }
    return out;
}

}  // namespace demogen
