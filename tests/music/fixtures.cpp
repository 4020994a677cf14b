/*
 * Builds music in memory and runs an Engine on a null device so that tests can compare what it
 * plays. Tones go through a temporary WAV file and the lame program, modules are laid out byte by
 * byte, and AHX tunes can be rendered separately as a reference. MusicRig ties the engine, music
 * system and device together, and Capture moves the device's clock and reads the result back from
 * a recording. Failed encoding, rendering or capture gives an empty vector, so callers must check
 * for content.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "music/ahx/ahx.h"
#include "script/document.h"
#include "tests/support/tunes.h"
#include "writer.h"

namespace kel::testing {

namespace {

std::string TempName(const std::string& stem) {
    // The process id separates programs and the counter separates calls within one, so two rigs do
    // not share a recording.
    static std::atomic<int> serial{0};
    return (std::filesystem::temp_directory_path() /
            ("kel-music-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + stem))
        .string();
}

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void PutBe16(Bytes& out, size_t at, uint32_t v) {
    out[at] = uint8_t(v >> 8);
    out[at + 1] = uint8_t(v);
}

}  // namespace

bool HaveLame() {
    return std::system("lame --version >/dev/null 2>&1") == 0;
}

Bytes MakeToneMp3(double seconds, int32_t frequency) {
    const size_t frames = size_t(seconds * kAudioSampleRate);
    std::vector<int16_t> samples(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        const double v = 12000.0 * std::sin(2.0 * M_PI * frequency * double(i) / kAudioSampleRate);
        samples[2 * i] = samples[2 * i + 1] = int16_t(std::lround(v));
    }
    const std::string wav = TempName(".wav");
    const std::string mp3 = TempName(".mp3");
    Bytes bytes;
    // Encoding runs only if the WAV was written, and the bytes stay empty if either step fails.
    // Both files are removed in any case; removing one that was never made is not an error.
    if (WriteWavFile(wav, samples.data(), frames) &&
        std::system(("lame --quiet -b 128 '" + wav + "' '" + mp3 + "' 2>/dev/null").c_str()) == 0)
        bytes = ReadAll(mp3);
    std::filesystem::remove(wav);
    std::filesystem::remove(mp3);
    return bytes;
}

Bytes MakeModule(int32_t rows) {
    constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4;  // 1,084 bytes
    constexpr size_t kPattern = 64 * 4 * 4;
    constexpr size_t kSampleLength = 64;  // bytes; a square wave of two 32-byte halves
    // Zero filling does part of the work: the order table points at pattern 0, the other 30
    // samples are empty and unwritten cells hold no note.
    Bytes out(kHeader + kPattern + kSampleLength, 0);
    std::memcpy(out.data(), "kel test module", 15);
    uint8_t* sample = &out[20];
    std::memcpy(sample, "square", 6);
    PutBe16(out, 20 + 22, kSampleLength / 2);  // length in words
    sample[24] = 0;                            // finetune
    sample[25] = 48;                           // volume
    PutBe16(out, 20 + 26, 0);                  // loop start
    PutBe16(out, 20 + 28, kSampleLength / 2);  // loop length: the whole sample
    out[20 + 31 * 30] = 1;                     // song length: one position
    out[20 + 31 * 30 + 1] = 127;
    std::memcpy(&out[kHeader - 4], "M.K.", 4);
    const uint32_t periods[] = {428, 381, 339, 320};
    for (int32_t row = 0; row < std::min(rows, 64); ++row) {
        for (int channel = 0; channel < 4; ++channel) {
            uint8_t* cell = &out[kHeader + size_t(row) * 16 + size_t(channel) * 4];
            if (channel == 0 || row == 0) {
                // Row 0 is a chord of all four periods; later rows step channel 0 through them, so
                // row 1 plays 381. 428 is 0x1AC, stored as 0x01 and 0xAC.
                const uint32_t period = periods[(row + channel) % 4];
                cell[0] = uint8_t(period >> 8);  // sample number high nibble 0
                cell[1] = uint8_t(period);
                cell[2] = 0x10;  // sample 1, no effect
            }
            // Comes after the note is written, which would otherwise overwrite the effect when
            // rows is 1. With 4 rows the break sits in row 3; a full 64-row pattern ends by
            // itself.
            if (channel == 3 && row == rows - 1 && rows < 64) cell[2] = 0x1D;  // break to row 0
        }
    }
    uint8_t* data = &out[kHeader + kPattern];
    // Module samples are signed bytes, so these are +96 and -96.
    for (size_t i = 0; i < kSampleLength; ++i) data[i] = i < kSampleLength / 2 ? 0x60 : 0xA0;
    return out;
}

Bytes MakeAhxTune(int32_t note, int32_t rows) {
    return HeldSquareTune(note, rows);
}

std::vector<int16_t> RenderAhx(const Bytes& tune, int32_t blocks) {
    AhxSequencer sequencer;
    sequencer.PrepareWaveforms();
    std::vector<int16_t> samples;
    if (!sequencer.LoadTune(tune.data(), tune.size()) || !sequencer.StartSubsong(0)) return samples;
    PcmOutput output;
    if (!output.Configure(kAudioSampleRate, 16, 2, 1.0f)) return samples;
    output.sequencer = &sequencer;
    std::vector<uint8_t> pcm(size_t(output.BlockLength()) * 2);
    for (int32_t b = 0; b < blocks; ++b) {
        output.RenderBlock();
        ConvertSums(output.mixBuffer.data(), output.mixBuffer.size(), 16, pcm.data());
        for (size_t i = 0; i + 1 < pcm.size(); i += 2)
            samples.push_back(int16_t(uint16_t(pcm[i] | (pcm[i + 1] << 8))));
    }
    return samples;
}

double Rms(const std::vector<int16_t>& samples, size_t firstFrame, size_t frames) {
    double sum = 0;
    size_t count = 0;
    // Stops at the end of the samples, so a short capture is averaged over what exists and an
    // empty one gives 0.
    for (size_t i = firstFrame * 2; i < (firstFrame + frames) * 2 && i < samples.size(); ++i) {
        sum += double(samples[i]) * samples[i];
        ++count;
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

MusicRig::MusicRig()
    : device_(CreateNullAudioDevice()),
      engine_(std::make_unique<Engine>(nullptr, &entries_)),
      recording_(TempName(".wav")) {
    engine_->audio = device_.get();
    engine_->music = CreateMusicSystem(device_.get());
}

MusicRig::~MusicRig() {
    // Music and documents are shut down while the engine still exists, and the engine goes before
    // the device it points to.
    ShutDownMusic(*engine_);
    PopAllDocuments(*engine_);
    engine_.reset();
    std::filesystem::remove(recording_);
}

std::vector<int16_t> MusicRig::Capture(uint32_t ms) {
    std::vector<int16_t> samples;
    if (!device_->StartRecording(recording_)) return samples;
    device_->AdvanceClock(ms);
    if (!device_->StopRecording()) return samples;
    const Bytes wav = ReadAll(recording_);
    for (size_t i = 44; i + 1 < wav.size(); i += 2)
        samples.push_back(int16_t(uint16_t(wav[i] | (wav[i + 1] << 8))));
    return samples;
}

bool MusicRig::Open(const std::string& name) {
    entries_.Put(name, "<p>");
    return OpenDocument(*engine_, name.c_str(), 0) == 1;
}

}  // namespace kel::testing
