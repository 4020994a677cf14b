// The mixer: resamples the four channel buffers into 32-bit sums, one tick at a time.
#include "music/ahx/ahx.h"

#include <algorithm>
#include <cmath>

namespace kel {
namespace {

// Turns the sequencer's four channel buffers into a block of mixed sums, and such sums into 8 or
// 16 bit PCM. RenderBlock works tick by tick: the sequencer plays one tick, then MixChannels adds
// that tick's samples to mixBuffer at a cursor that runs through the block. Volume and gain are
// looked up in a table that SetParam fills beforehand, so Configure has to succeed before a block
// is rendered. The read positions carry over between ticks and blocks, which keeps the waves
// continuous.
constexpr int32_t kBufferEnd = kChannelBufferLength << 16;  // 0x2800000
constexpr int32_t kMinSampleRate = 8000;
constexpr int32_t kMaxSampleRate = 192000;
constexpr int32_t kMaxBlockFrames = 250;
constexpr float kMaxGain = 256.0f;

}  // namespace

// A step of 65536 moves on one buffer sample per output sample. Period 428 at 44,100 Hz gives
// 3579545.25 / 428 x 65536 / 44100 = 12,428, about 0.19 of a sample. MixChannels skips a channel
// whose step is 0.
int32_t MixStep(int32_t period, int32_t sampleRate) {
    if (period <= 0 || sampleRate <= 0) return 0;
    const double clock = 3579545.25f;
    const double unit = 65536.0f;
    return static_cast<int32_t>(clock / period * unit / sampleRate);
}

size_t ConvertSums(const int32_t* sums, size_t count, int32_t bits, uint8_t* out) {
    if (bits == 16) {
        for (size_t i = 0; i < count; ++i) {
            // Four channels at full level and gain 1 reach 4 x 127 = 508, which becomes 32,512 and
            // still fits; larger gains can reach the clamp.
            const int64_t v = std::clamp<int64_t>(int64_t{sums[i]} * 64, -32768, 32767);
            const uint16_t u = static_cast<uint16_t>(static_cast<int16_t>(v));
            out[2 * i] = static_cast<uint8_t>(u & 0xFF);
            out[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
        return count * 2;
    }
    if (bits == 8) {
        for (size_t i = 0; i < count; ++i) {
            const int32_t v = std::clamp(sums[i] >> 2, -128, 127);
            out[i] = static_cast<uint8_t>(v + 128);
        }
        return count;
    }
    return 0;
}

bool PcmOutput::Configure(int32_t rate, int32_t bits, int32_t frames, float value) {
    // Rates and block lengths outside what a device offers are refused.
    if (rate < kMinSampleRate || rate > kMaxSampleRate) return false;
    if (bits != 8 && bits != 16) return false;
    if (frames < 1 || frames > kMaxBlockFrames) return false;
    sampleRate = rate;
    bitsPerSample = bits;
    blockFrames = frames;
    // A frame is a fiftieth of a second, so 44,100 Hz with 2 frames gives 1,764 sums.
    mixBuffer.assign(static_cast<size_t>(rate) * frames / 50, 0);
    return SetParam(0, value);
}

bool PcmOutput::Release() {
    // Assigning a new vector gives the memory back, where clear() would keep the capacity.
    // RenderBlock returns early on the empty buffer.
    mixBuffer = std::vector<int32_t>();
    return true;
}

bool PcmOutput::SetParam(int32_t id, float value) {
    if (id != 0) return false;
    // A gain that would overflow the sums is refused and the table kept.
    if (!std::isfinite(value) || std::fabs(value) > kMaxGain) return false;
    for (int32_t v = 0; v <= 64; ++v) {
        for (int32_t j = 0; j < 256; ++j) {
            // The product is taken in single precision, as the gain is held.
            const float product = static_cast<float>(v * (j - 128)) * value;
            // The row is the volume and the column the sample plus 128: volume 32, sample 100 and
            // gain 1 give 3200 / 64 = 50.
            gainTable[v][j] = static_cast<int32_t>(product) / 64;
        }
    }
    gain = value;
    return true;
}

bool PcmOutput::SetOption(int32_t id, int32_t value) {
    if (id != 1) return false;
    interpolate = value != 0;
    return true;
}

bool PcmOutput::GetParam(int32_t id, float& value) {
    if (id != 0) return false;
    value = gain;
    return true;
}

bool PcmOutput::GetOption(int32_t id, int32_t& value) {
    if (id != 1) return false;
    value = interpolate ? 1 : 0;
    return true;
}

void PcmOutput::MixChannels(int32_t count, int32_t& cursor) {
    const int32_t length = BlockLength();
    cursor = std::clamp(cursor, 0, length);
    count = std::clamp(count, 0, length - cursor);
    if (!sequencer) {
        cursor += count;
        return;
    }
    for (int32_t c = 0; c < kChannelCount; ++c) {
        const SeqChannel& ch = sequencer->channels[c];
        // A silent channel's read position stands still, so it resumes where it stopped.
        if (ch.outVolume <= 0) continue;
        // No period yet means no pitch: the channel stays silent and its position waits.
        const int32_t step = MixStep(ch.outPeriod, sampleRate);
        if (step <= 0) continue;
        // Volumes above 64 (instrument levels past the limit) play at 64.
        const std::array<int32_t, 256>& row = gainTable[std::min(ch.outVolume, 64)];
        const int8_t* samples = ch.sampleBuffer.data();
        int32_t position = mixPositions[c];
        int32_t* sum = mixBuffer.data() + cursor;
        int32_t left = count;
        while (left > 0) {
            // A position exactly at the end is left alone: it reads the guard byte, a copy of
            // sample 0, and wraps on a later pass.
            if (position > kBufferEnd) position -= kBufferEnd;
            // Counts the reads that fit before the end, so the inner loops need no wrap test.
            // Position 0 with step 65536 gives 639 + 1 = 640.
            const int32_t run = std::min((kBufferEnd - 1 - position) / step + 1, left);
            left -= run;
            if (!interpolate) {
                for (int32_t k = 0; k < run; ++k) {
                    *sum++ += row[samples[position >> 16] + 128];
                    position += step;
                }
            } else {
                for (int32_t k = 0; k < run; ++k) {
                    const int32_t i = position >> 16;
                    const int32_t f = position & 0xFFFF;
                    const int32_t a = row[samples[i] + 128];
                    // f is 0 at the guard byte, so its right neighbour is never needed.
                    *sum++ += f == 0
                                  ? a
                                  : static_cast<int32_t>((int64_t{a} * (65536 - f) +
                                                          int64_t{row[samples[i + 1] + 128]} * f) >>
                                                         16);
                    position += step;
                }
            }
        }
        mixPositions[c] = position;
    }
    cursor += count;
}

void PcmOutput::RenderBlock() {
    std::fill(mixBuffer.begin(), mixBuffer.end(), 0);
    if (!sequencer || mixBuffer.empty()) return;
    const int32_t multiplier = std::clamp(sequencer->tune.tickMultiplier, 1, 4);
    const int32_t samplesPerTick = (sampleRate / 50) / multiplier;
    int32_t cursor = 0;
    for (int32_t t = 0; t < multiplier * blockFrames; ++t) {
        // The tick must be played first, because it publishes the buffer, period and volume that
        // are mixed next.
        sequencer->PlayTick();
        MixChannels(samplesPerTick, cursor);
    }
}

}  // namespace kel
