#include "platform/audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace kel {

namespace {

void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void PutLe32(uint8_t* p, uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

// A canonical 44-byte header for 16-bit stereo PCM of `dataBytes` bytes.
void MakeWavHeader(uint8_t header[44], uint32_t dataBytes) {
    std::memcpy(header, "RIFF", 4);
    PutLe32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, kAudioChannels);
    PutLe32(header + 24, kAudioSampleRate);
    PutLe32(header + 28, kAudioSampleRate * kAudioChannels * 2);
    PutLe16(header + 32, kAudioChannels * 2);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

bool WriteSamples(std::FILE* file, const int16_t* samples, size_t count) {
    if (count == 0) return true;
    uint8_t bytes[4096];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof bytes / 2);
        for (size_t i = 0; i < n; ++i) PutLe16(bytes + 2 * i, uint16_t(samples[done + i]));
        if (std::fwrite(bytes, 2, n, file) != n) return false;
        done += n;
    }
    return true;
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

// Streams the device's output into a WAV file. Synchronous (the null device,
// whose render thread may block) or through a ring drained by a writer thread
// (a real device, whose callback must not touch the file).
class WavRecorder {
  public:
    ~WavRecorder() { Finish(); }

    bool Start(const std::string& path, bool synchronous) {
        file_ = std::fopen(path.c_str(), "wb");
        if (!file_) return false;
        uint8_t header[44];
        MakeWavHeader(header, 0);
        ok_ = std::fwrite(header, 1, sizeof header, file_) == sizeof header;
        synchronous_ = synchronous;
        if (!synchronous_) {
            ring_.assign(kRingFrames * kAudioChannels, 0);
            writer_ = std::thread([this] { WriterLoop(); });
        }
        return true;
    }

    // Render thread only.
    void Push(const int16_t* samples, int32_t frames) {
        if (synchronous_) {
            ok_ = ok_ && WriteSamples(file_, samples, size_t(frames) * kAudioChannels);
            frames_ += uint64_t(frames);
            return;
        }
        const uint64_t w = written_.load(std::memory_order_relaxed);
        const uint64_t r = read_.load(std::memory_order_acquire);
        if (w - r + uint64_t(frames) > kRingFrames) {
            overflowed_.store(true);  // the writer fell behind; the file would have a gap
            return;
        }
        for (int32_t i = 0; i < frames; ++i) {
            const size_t at = size_t((w + uint64_t(i)) % kRingFrames) * kAudioChannels;
            ring_[at] = samples[2 * i];
            ring_[at + 1] = samples[2 * i + 1];
        }
        written_.store(w + uint64_t(frames), std::memory_order_release);
    }

    bool Finish() {
        if (!file_) return false;
        if (writer_.joinable()) {
            stop_.store(true);
            writer_.join();
        }
        const uint64_t frames = synchronous_ ? frames_ : read_.load();
        const uint64_t bytes = frames * kAudioChannels * 2;
        bool ok = ok_ && !overflowed_.load() && bytes <= 0xFFFFFFFFull - 36;
        uint8_t header[44];
        MakeWavHeader(header, uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFull - 36)));
        ok = ok && std::fseek(file_, 0, SEEK_SET) == 0 &&
             std::fwrite(header, 1, sizeof header, file_) == sizeof header;
        ok = std::fclose(file_) == 0 && ok;
        file_ = nullptr;
        return ok;
    }

  private:
    static constexpr uint64_t kRingFrames = 1u << 18;  // about six seconds

    void WriterLoop() {
        for (;;) {
            const bool last = stop_.load();
            const uint64_t w = written_.load(std::memory_order_acquire);
            uint64_t r = read_.load(std::memory_order_relaxed);
            while (r < w) {
                const uint64_t at = r % kRingFrames;
                const uint64_t n = std::min(w - r, kRingFrames - at);
                ok_ = ok_ && WriteSamples(file_, &ring_[at * kAudioChannels], n * kAudioChannels);
                r += n;
                read_.store(r, std::memory_order_release);
            }
            if (last) return;
            SleepMs(20);
        }
    }

    std::FILE* file_ = nullptr;
    bool ok_ = false;
    bool synchronous_ = true;
    uint64_t frames_ = 0;
    std::vector<int16_t> ring_;
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

AudioDevice::AudioDevice() : mix_(new int32_t[size_t(kRenderChunk) * kAudioChannels]) {}

AudioDevice::~AudioDevice() {
    StopRecording();
}

bool AudioDevice::AddSource(AudioSource* source) {
    if (!source) return false;
    for (auto& slot : sources_)
        if (slot.load() == source) return false;
    for (auto& slot : sources_) {
        AudioSource* expected = nullptr;
        if (slot.compare_exchange_strong(expected, source)) return true;
    }
    return false;
}

void AudioDevice::RemoveSource(AudioSource* source) {
    for (auto& slot : sources_) {
        AudioSource* expected = source;
        slot.compare_exchange_strong(expected, nullptr);
    }
    // Render marks itself busy before it reads a slot, so once it is seen idle
    // after the slot was cleared, the source is no longer in use.
    while (rendering_.load() != 0) std::this_thread::yield();
}

void AudioDevice::Render(int16_t* out, int32_t frames, std::chrono::milliseconds patience) {
    rendering_.store(1);
    int32_t* mix = mix_.get();
    std::fill(mix, mix + size_t(frames) * kAudioChannels, 0);
    if (stalls_.load() != 0) patience = std::chrono::milliseconds(0);
    for (auto& slot : sources_) {
        AudioSource* source = slot.load();
        if (source && !source->MixInto(mix, frames, patience)) stalls_.fetch_add(1);
    }
    for (int32_t i = 0; i < frames * kAudioChannels; ++i)
        out[i] = int16_t(std::clamp(mix[i], -32768, 32767));
    if (WavRecorder* recorder = recorder_.load()) recorder->Push(out, frames);
    if (AudioTap* tap = tap_.load()) tap->TakeSamples(out, frames);
    framesRendered_.fetch_add(uint64_t(frames));
    rendering_.store(0);
}

bool AudioDevice::StartRecording(const std::string& path) {
    StopRecording();
    auto recorder = std::make_unique<WavRecorder>();
    if (!recorder->Start(path, IsNull())) return false;
    ownedRecorder_ = std::move(recorder);
    recorder_.store(ownedRecorder_.get());
    return true;
}

void AudioDevice::SetTap(AudioTap* tap) {
    tap_.store(tap);
    if (!tap) {
        while (rendering_.load() != 0) std::this_thread::yield();
    }
}

bool AudioDevice::StopRecording() {
    if (!ownedRecorder_) return false;
    recorder_.store(nullptr);
    while (rendering_.load() != 0) std::this_thread::yield();
    const bool ok = ownedRecorder_->Finish();
    ownedRecorder_.reset();
    return ok;
}

namespace {

class NullAudioDevice final : public AudioDevice {
  public:
    explicit NullAudioDevice(std::chrono::milliseconds producerWait)
        : producerWait_(producerWait) {}

    bool IsNull() const override { return true; }

    void AdvanceClock(uint32_t ms) override {
        elapsedMs_ += ms;
        const uint64_t due = elapsedMs_ * uint64_t(kAudioSampleRate) / 1000;
        while (produced_ < due) {
            const int32_t n = int32_t(std::min<uint64_t>(due - produced_, kRenderChunk));
            Render(out_.data(), n, producerWait_);
            produced_ += uint64_t(n);
        }
    }

  private:
    std::chrono::milliseconds producerWait_;
    uint64_t elapsedMs_ = 0;
    uint64_t produced_ = 0;
    std::vector<int16_t> out_ = std::vector<int16_t>(size_t(kRenderChunk) * kAudioChannels);
};

class SdlAudioDevice final : public AudioDevice {
  public:
    ~SdlAudioDevice() override {
        if (device_ != 0) SDL_CloseAudioDevice(device_);
        if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool IsNull() const override { return false; }

    bool Open(std::string& error) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            error = std::string("no audio: ") + SDL_GetError();
            return false;
        }
        subsystem_ = true;
        SDL_AudioSpec want{};
        want.freq = kAudioSampleRate;
        want.format = AUDIO_S16SYS;
        want.channels = kAudioChannels;
        want.samples = 1024;
        want.callback = &SdlAudioDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = std::string("no audio device: ") + SDL_GetError();
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

  private:
    static void Callback(void* userdata, Uint8* stream, int len) {
        auto* self = static_cast<SdlAudioDevice*>(userdata);
        auto* out = reinterpret_cast<int16_t*>(stream);
        int32_t frames = len / int32_t(sizeof(int16_t) * kAudioChannels);
        while (frames > 0) {
            const int32_t n = std::min(frames, kRenderChunk);
            self->Render(out, n, std::chrono::milliseconds(0));
            out += n * kAudioChannels;
            frames -= n;
        }
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateNullAudioDevice(std::chrono::milliseconds producerWait) {
    return std::make_unique<NullAudioDevice>(producerWait);
}

std::unique_ptr<AudioDevice> CreateSdlAudioDevice(std::string& error) {
    auto device = std::make_unique<SdlAudioDevice>();
    if (!device->Open(error)) return nullptr;
    return device;
}

bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const uint64_t bytes = uint64_t(frames) * kAudioChannels * 2;
    uint8_t header[44];
    MakeWavHeader(header, uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFull - 36)));
    bool ok = bytes <= 0xFFFFFFFFull - 36 && std::fwrite(header, 1, 44, file) == 44 &&
              WriteSamples(file, samples, frames * kAudioChannels);
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

// ---- WaveOutStream ----

WaveOutStream::~WaveOutStream() {
    if (!IsOpen()) return;
    Reset();
    Close();
}

bool WaveOutStream::Open(AudioDevice* device, int32_t sampleRate, int32_t bits) {
    std::lock_guard lock(control_);
    if (!device || device_ || sampleRate != kAudioSampleRate || (bits != 8 && bits != 16))
        return false;
    bits_ = bits;
    readCount_.store(0);
    writeCount_.store(0);
    readOffset_ = 0;
    paused_.store(false);
    expecting_.store(false);
    volume_.store(0xFFFFFFFF);
    if (!device->AddSource(this)) return false;
    device_ = device;
    return true;
}

bool WaveOutStream::QueuedLocked(const WaveHeader& header) const {
    return (header.flags.load() & kWaveHeaderInQueue) != 0;
}

bool WaveOutStream::PrepareHeader(WaveHeader& header) {
    std::lock_guard lock(control_);
    if (!device_ || !header.data || QueuedLocked(header)) return false;
    header.flags.fetch_or(kWaveHeaderPrepared);
    return true;
}

bool WaveOutStream::UnprepareHeader(WaveHeader& header) {
    std::lock_guard lock(control_);
    if (!device_ || QueuedLocked(header)) return false;
    header.flags.fetch_and(~kWaveHeaderPrepared);
    return true;
}

bool WaveOutStream::Write(WaveHeader& header) {
    {
        std::lock_guard lock(control_);
        const uint32_t flags = header.flags.load();
        const uint32_t w = writeCount_.load();
        if (!device_ || !header.data || header.bufferLength == 0 ||
            !(flags & kWaveHeaderPrepared) || (flags & kWaveHeaderInQueue) ||
            w - readCount_.load() >= uint32_t(kWaveOutQueueSize))
            return false;
        header.flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue);
        queue_[w % kWaveOutQueueSize] = &header;
        writeCount_.store(w + 1);
    }
    std::lock_guard wake(demandMutex_);
    written_.notify_all();
    return true;
}

bool WaveOutStream::Reset() {
    std::lock_guard lock(control_);
    if (!device_) return false;
    // MixInto marks itself busy before it checks `excluded_`, so once it is seen
    // idle here it stays off the queue until the flag drops.
    excluded_.store(true);
    while (mixing_.load()) std::this_thread::yield();
    for (uint32_t r = readCount_.load(), w = writeCount_.load(); r != w; ++r) {
        WaveHeader* header = queue_[r % kWaveOutQueueSize];
        header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone);
    }
    readCount_.store(writeCount_.load());
    readOffset_ = 0;
    expecting_.store(false);
    excluded_.store(false);
    return true;
}

bool WaveOutStream::Pause() {
    std::lock_guard lock(control_);
    if (!device_) return false;
    paused_.store(true);
    return true;
}

bool WaveOutStream::Restart() {
    std::lock_guard lock(control_);
    if (!device_) return false;
    paused_.store(false);
    return true;
}

bool WaveOutStream::SetVolume(uint32_t volume) {
    std::lock_guard lock(control_);
    if (!device_) return false;
    volume_.store(volume);
    return true;
}

bool WaveOutStream::Close() {
    std::lock_guard lock(control_);
    if (!device_ || writeCount_.load() != readCount_.load()) return false;
    device_->RemoveSource(this);
    device_ = nullptr;
    expecting_.store(false);
    return true;
}

void WaveOutStream::ExpectBlocks(bool expect) {
    expecting_.store(expect);
    if (!expect) {
        std::lock_guard wake(demandMutex_);
        written_.notify_all();
    }
}

bool WaveOutStream::WaitForDemand(uint32_t ms) {
    std::unique_lock lock(demandMutex_);
    return demand_.wait_for(lock, std::chrono::milliseconds(ms),
                            [this] { return demanded_.exchange(false); });
}

int32_t WaveOutStream::QueuedBlocks() const {
    return int32_t(writeCount_.load() - readCount_.load());
}

bool WaveOutStream::MixInto(int32_t* mix, int32_t frames, std::chrono::milliseconds patience) {
    mixing_.store(true);
    if (excluded_.load() || paused_.load()) {
        mixing_.store(false);
        return true;
    }
    const uint32_t volume = volume_.load();
    const int32_t left = int32_t(volume & 0xFFFF);
    const int32_t right = int32_t(volume >> 16);
    const uint32_t bytesPerSample = bits_ == 16 ? 2 : 1;
    bool fed = true;
    int32_t k = 0;
    while (k < frames) {
        const uint32_t r = readCount_.load(std::memory_order_relaxed);
        if (r == writeCount_.load(std::memory_order_acquire)) {
            if (patience.count() <= 0 || !expecting_.load()) break;
            // Null device: wake the pump and wait for its next block, so the
            // rendering does not depend on how the threads were scheduled.
            std::unique_lock lock(demandMutex_);
            demanded_.store(true);
            demand_.notify_all();
            fed = written_.wait_for(lock, patience,
                                    [&] { return writeCount_.load() != r || !expecting_.load(); });
            if (!fed || writeCount_.load() == r) break;
            continue;
        }
        WaveHeader* header = queue_[r % kWaveOutQueueSize];
        const uint32_t left_bytes =
            header->bufferLength - std::min(readOffset_, header->bufferLength);
        const int32_t n =
            int32_t(std::min<uint32_t>(left_bytes / bytesPerSample, uint32_t(frames - k)));
        const uint8_t* p = header->data + readOffset_;
        for (int32_t i = 0; i < n; ++i, ++k) {
            int32_t s = bits_ == 16 ? int32_t(int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8))))
                                    : (int32_t(p[i]) - 128) * 256;
            const int32_t l = left == 0xFFFF ? s : s * left / 0xFFFF;
            const int32_t rr = right == 0xFFFF ? s : s * right / 0xFFFF;
            mix[2 * k] += l;
            mix[2 * k + 1] += rr;
        }
        readOffset_ += uint32_t(n) * bytesPerSample;
        if (header->bufferLength - std::min(readOffset_, header->bufferLength) < bytesPerSample) {
            readOffset_ = 0;
            header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone);
            readCount_.store(r + 1, std::memory_order_release);
        }
    }
    mixing_.store(false);
    return fed;
}

}  // namespace kel
