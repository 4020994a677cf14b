// The waveform bank: one unfiltered set and 62 filtered ones derived from it.
// The filter's mix of single- and double-precision steps is part of the sound, so
// every rounding below is deliberate (and the library is built without FP contraction).
#include "music/ahx/ahx.h"

namespace kel {
namespace {

// Computes the sample data for a WaveformBank. BuildWaveforms first writes the unfiltered
// triangles, sawtooths, squares and noise, then runs FilterWave over each of them at 31
// coefficients, storing a low and a high output per run. The unfiltered set must be finished
// first, since the filter reads from it. Each wave has the same offset in every set.
void WriteSawtooth(int8_t* out, int32_t n) {
    // Integer division keeps the last sample within int8_t: 4 samples give step 85 and -128, -43,
    // 42, 127, while 8 give step 36 and end at 124.
    const int32_t step = 256 / (n - 1);
    for (int32_t k = 0; k < n; ++k) out[k] = static_cast<int8_t>(-128 + k * step);
}

void WriteTriangle(int8_t* out, int32_t n) {
    const int32_t q = n / 4;
    const int32_t step = 128 / q;
    int32_t k = 0;
    for (int32_t i = 0; i < q; ++i) out[k++] = static_cast<int8_t>(i * step);
    // The peak would be 128, which int8_t can't hold.
    out[k++] = 127;
    for (int32_t i = 1; i < q; ++i) out[k++] = static_cast<int8_t>(128 - i * step);
    // The second half mirrors the first, with 127 turned into -128 for a full trough. For n = 8
    // the wave is 0, 64, 127, 64, 0, -64, -128, -64.
    for (int32_t i = 0; i < n / 2; ++i)
        out[k++] = out[i] == 127 ? -128 : static_cast<int8_t>(-out[i]);
}

void WriteSquares(int8_t* out) {
    for (int32_t w = 0; w < 32; ++w) {
        int8_t* square = out + 128 * w;
        // The high part grows from 2 samples at w = 0 to 64, half the wave, at w = 31.
        const int32_t low = 126 - 2 * w;
        for (int32_t k = 0; k < 128; ++k) square[k] = k < low ? -128 : 127;
    }
}

void WriteNoise(int8_t* out) {
    uint32_t state = 0x41595321u;
    auto rotr = [](uint32_t v, int s) { return (v >> s) | (v << (32 - s)); };
    auto rotl = [](uint32_t v, int s) { return (v << s) | (v >> (32 - s)); };
    for (int32_t k = 0; k < kNoiseLength; ++k) {
        if (state & 0x100u) {
            out[k] = (state & 0x8000u) ? -128 : 127;
        } else {
            out[k] = static_cast<int8_t>(state & 0xFFu);
        }
        state = rotr(state, 5);
        state ^= 0x9Au;
        uint32_t b = state & 0xFFFFu;
        state = rotl(state, 2);
        uint32_t a = state & 0xFFFFu;
        // The sum and XOR work on the low 16 bits only, with the carry dropped; the upper half of
        // state changes only through the rotations.
        b = (b + a) & 0xFFFFu;
        a ^= b;
        state = (state & 0xFFFF0000u) | a;
        state = rotr(state, 3);
    }
}

double Clamp128(double v) {
    return v < -128.0 ? -128.0 : (v > 127.0 ? 127.0 : v);
}

// mid keeps single precision; the clamp looks at the value before it was rounded
// for the upper limit and at the stored value for the lower one.
float StoreClamped(double v) {
    if (v > 127.0) return 127.0f;
    const float stored = static_cast<float>(v);
    return stored < -128.0f ? -128.0f : stored;
}

void FilterWave(const int8_t* in, int32_t n, double c, int8_t* lowOut, int8_t* highOut) {
    float mid = 0.0f;
    double low = 0.0;
    // A first run without output brings mid and low to where the wave's end leaves them, so the
    // stored run starts as if the wave were already looping. Here high stays in double precision,
    // unlike below.
    for (int32_t k = 0; k < n; ++k) {
        const double high = Clamp128(in[k] - static_cast<double>(mid) - low);
        mid = StoreClamped(high * c + static_cast<double>(mid));
        low = Clamp128(low + static_cast<double>(mid) * c);
    }
    for (int32_t k = 0; k < n; ++k) {
        const float high = StoreClamped(in[k] - static_cast<double>(mid) - low);
        mid = StoreClamped(static_cast<double>(high) * c + static_cast<double>(mid));
        low = Clamp128(low + static_cast<double>(mid) * c);
        // The clamps keep both values within int8_t, and the cast drops the fraction towards zero.
        lowOut[k] = static_cast<int8_t>(static_cast<int32_t>(low));
        highOut[k] = static_cast<int8_t>(static_cast<int32_t>(high));
    }
}

}  // namespace

void BuildWaveforms(WaveformBank& bank) {
    int8_t* unfiltered = bank.bytes.data() + kUnfilteredSet * kFilterSetSize;
    for (int32_t l = 0; l < 6; ++l) {
        WriteTriangle(unfiltered + kTriangleOffset + LengthOffsets[l], 4 << l);
        WriteSawtooth(unfiltered + kSawtoothOffset + LengthOffsets[l], 4 << l);
    }
    WriteSquares(unfiltered + kSquareOffset);
    WriteNoise(unfiltered + kNoiseOffset);

    struct Wave {
        int32_t offset;
        int32_t length;
    };
    // 45 is 6 triangles, 6 sawtooths, 32 squares and the noise. Each is filtered on its own, from
    // a zero state.
    std::array<Wave, 45> waves{};
    int32_t count = 0;
    for (int32_t base : {kTriangleOffset, kSawtoothOffset}) {
        for (int32_t l = 0; l < 6; ++l) waves[count++] = {base + LengthOffsets[l], 4 << l};
    }
    for (int32_t w = 0; w < 32; ++w) waves[count++] = {kSquareOffset + 128 * w, 128};
    waves[count++] = {kNoiseOffset, kNoiseLength};

    // The float is widened on purpose: its value differs slightly from the double 0.0125, and that
    // would change the results.
    const double unit = static_cast<double>(0.0125f);
    for (int32_t pass = 0; pass < 31; ++pass) {
        // Runs from 8 units, about 0.1, to 98 units, about 1.225.
        const double c = (8 + 3 * pass) * unit;
        int8_t* lowSet = bank.bytes.data() + pass * kFilterSetSize;
        // Low outputs fill sets 0 to 30 and high outputs 32 to 62, so set 31 is not written here.
        int8_t* highSet = bank.bytes.data() + (32 + pass) * kFilterSetSize;
        for (const Wave& wave : waves) {
            FilterWave(unfiltered + wave.offset, wave.length, c, lowSet + wave.offset,
                       highSet + wave.offset);
        }
    }
}

}  // namespace kel
