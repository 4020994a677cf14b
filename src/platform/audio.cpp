/*
 * Pulls sound from attached sources, mixes it into 16-bit stereo, and plays it through SDL or
 * renders it as a virtual clock advances. Both devices split their demand into chunks and call
 * Render, which sums the sources, clamps the result and passes it to the recorder and the tap. The
 * recorder writes at once for the null device, and through a ring and a writer thread for a real
 * one. WaveOutStream is a source that turns queued blocks into samples. Teardown follows one
 * pattern: clear the shared pointer, then wait until rendering_ is zero before freeing what it
 * pointed to.
 */
#include "platform/audio.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace kel {

namespace {

// Stores the low byte first whatever the host's byte order, and drops everything above 16 bits,
// which PutLe32 relies on. 44100 (0xAC44) becomes 44 AC.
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
    // The RIFF size counts everything after its own first 8 bytes: 36 header bytes plus the data.
    // Callers keep dataBytes at or below 0xFFFFFFFF - 36 so that this sum cannot wrap.
    PutLe32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    PutLe32(header + 16, 16);
    PutLe16(header + 20, 1);
    PutLe16(header + 22, kAudioChannels);
    PutLe32(header + 24, kAudioSampleRate);
    // Bytes per second: 44100 * 2 * 2 = 176400. The block size below it is 4 bytes, one stereo
    // frame.
    PutLe32(header + 28, kAudioSampleRate * kAudioChannels * 2);
    PutLe16(header + 32, kAudioChannels * 2);
    PutLe16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    PutLe32(header + 40, dataBytes);
}

// `count` is in single samples, not frames, so callers multiply by the channel count. Samples go
// out in pieces of up to 2048, and the first failed write ends the loop with earlier pieces
// already written.
bool WriteSamples(OutputFile& file, const int16_t* samples, size_t count) {
    uint8_t bytes[4096];
    size_t done = 0;
    while (done < count) {
        const size_t n = std::min(count - done, sizeof bytes / 2);
        for (size_t i = 0; i < n; ++i) PutLe16(bytes + 2 * i, uint16_t(samples[done + i]));
        if (!file.Write(bytes, 2 * n)) return false;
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
    // A joinable std::thread must not be destroyed, so Finish joins the writer here if nobody did
    // before. After an earlier Finish this call returns at once.
    ~WavRecorder() {
        std::string ignored;
        Finish(ignored);
    }

    bool Start(const std::string& path, bool synchronous, std::string& error) {
        std::optional<OutputFile> made = OutputFile::CreateReplacement(path, false, error);
        if (!made) return false;
        file_.emplace(std::move(*made));
        uint8_t header[44];
        // The length is not known yet, so a header with zero data bytes holds the place until
        // Finish writes the real one over it.
        MakeWavHeader(header, 0);
        ok_ = file_->Write(header, sizeof header);
        synchronous_ = synchronous;
        if (!synchronous_) {
            ring_.assign(kRingFrames * kAudioChannels, 0);
            // Started last: the header is written and the ring sized before the thread exists, and
            // from here until the join in Finish the writer thread is the one using file_ and ok_.
            writer_ = std::thread([this] { WriterLoop(); });
        }
        return true;
    }

    // Render thread only.
    void Push(const int16_t* samples, int32_t frames) {
        if (synchronous_) {
            ok_ = ok_ && WriteSamples(*file_, samples, size_t(frames) * kAudioChannels);
            frames_ += uint64_t(frames);
            return;
        }
        const uint64_t w = written_.load(std::memory_order_relaxed);
        // The acquire pairs with the writer's release of read_, so the frames counted as free have
        // really been copied out before they are overwritten.
        const uint64_t r = read_.load(std::memory_order_acquire);
        // w - r is the number of frames still waiting. A block that does not fit whole is dropped
        // whole, and the flag makes Finish fail.
        if (w - r + uint64_t(frames) > kRingFrames) {
            overflowed_.store(true);  // the writer fell behind; the file would have a gap
            return;
        }
        for (int32_t i = 0; i < frames; ++i) {
            // The counts keep growing and only the index wraps: with w = 262143, the first frame
            // goes to slot 262143 and the second to slot 0.
            const size_t at = size_t((w + uint64_t(i)) % kRingFrames) * kAudioChannels;
            ring_[at] = samples[2 * i];
            ring_[at + 1] = samples[2 * i + 1];
        }
        // Published after the samples are in the ring; the release order keeps the writer thread
        // from reading slots that are not filled yet.
        written_.store(w + uint64_t(frames), std::memory_order_release);
    }

    // Pushes must have ended before this is called; StopRecording sees to that. `error` must come
    // in empty, since any text in it counts as a failure and prevents the commit.
    bool Finish(std::string& error) {
        if (!file_) return false;
        if (writer_.joinable()) {
            stop_.store(true);
            writer_.join();
        }
        // After the join the writer has drained the ring, so read_ is the number of frames taken
        // from it.
        const uint64_t frames = synchronous_ ? frames_ : read_.load();
        const uint64_t bytes = frames * kAudioChannels * 2;
        uint8_t header[44];
        // The size is capped so that the 32-bit fields cannot wrap; a recording over the cap is
        // refused below anyway.
        MakeWavHeader(header, uint32_t(std::min<uint64_t>(bytes, 0xFFFFFFFFull - 36)));
        file_->WriteAt(0, header, sizeof header);
        // Moving the file out leaves file_ empty, which is how a second Finish knows there is
        // nothing to do.
        std::optional<OutputFile> file = std::move(file_);
        file_.reset();
        // Anything short of the whole sound leaves the earlier file in place.
        if (overflowed_.load()) error = "the recording fell behind the sound";
        if (bytes > 0xFFFFFFFFull - 36) error = "the recording outgrew a WAV file (4 GB)";
        if (!error.empty()) return false;
        return file->Commit(error);
    }

  private:
    static constexpr uint64_t kRingFrames = 1u << 18;  // about six seconds

    void WriterLoop() {
        for (;;) {
            // stop_ is read before written_, so the pass that sees it set also sees every frame
            // pushed before the stop. Read the other way round, the last frames could be missed.
            const bool last = stop_.load();
            const uint64_t w = written_.load(std::memory_order_acquire);
            uint64_t r = read_.load(std::memory_order_relaxed);
            while (r < w) {
                const uint64_t at = r % kRingFrames;
                // One write cannot cross the end of the ring. With r = 262000 and w = 262500, the
                // first pass takes 144 frames and the second takes 356 from slot 0.
                const uint64_t n = std::min(w - r, kRingFrames - at);
                // After a failed write ok_ stays false and no more is written, but read_ still
                // advances, so the ring keeps emptying.
                ok_ = ok_ && WriteSamples(*file_, &ring_[at * kAudioChannels], n * kAudioChannels);
                r += n;
                read_.store(r, std::memory_order_release);
            }
            if (last) return;
            SleepMs(20);
        }
    }

    std::optional<OutputFile> file_;
    bool ok_ = false;
    bool synchronous_ = true;
    uint64_t frames_ = 0;
    std::vector<int16_t> ring_;
    // Total frames pushed and drained since the start. Push alone stores written_ and the writer
    // thread alone stores read_, so neither needs a lock.
    std::atomic<uint64_t> written_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<bool> overflowed_{false};
    std::atomic<bool> stop_{false};
    std::thread writer_;
};

// The mix buffer is allocated once, for kRenderChunk frames, so Render need not allocate; its
// callers must not ask for more frames than that.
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

// Must not be called from inside a source's MixInto: rendering_ stays 1 until that call returns,
// so the wait would never end.
void AudioDevice::RemoveSource(AudioSource* source) {
    for (auto& slot : sources_) {
        AudioSource* expected = source;
        slot.compare_exchange_strong(expected, nullptr);
    }
    // Render marks itself busy before it reads a slot, so once it is seen idle
    // after the slot was cleared, the source is no longer in use.
    while (rendering_.load() != 0) std::this_thread::yield();
}

void AudioDevice::Render(int16_t* out, int32_t frames) {
    rendering_.store(1);
    int32_t* mix = mix_.get();
    std::fill(mix, mix + size_t(frames) * kAudioChannels, 0);
    for (auto& slot : sources_) {
        if (AudioSource* source = slot.load()) source->MixInto(mix, frames);
    }
    // Sources add up in 32 bits and are clamped once, after the last: 20000 + 20000 gives 40000,
    // stored as 32767 instead of wrapping to a negative value.
    for (int32_t i = 0; i < frames * kAudioChannels; ++i)
        out[i] = int16_t(std::clamp(mix[i], -32768, 32767));
    if (WavRecorder* recorder = recorder_.load()) recorder->Push(out, frames);
    if (AudioTap* tap = tap_.load()) tap->TakeSamples(out, frames);
    framesRendered_.fetch_add(uint64_t(frames));
    rendering_.store(0);
}

bool AudioDevice::StartRecording(const std::string& path, std::string* error) {
    // An earlier recording is finished first, and its result is discarded.
    StopRecording();
    auto recorder = std::make_unique<WavRecorder>();
    std::string why;
    if (!recorder->Start(path, IsNull(), why)) {
        if (error) *error = why;
        return false;
    }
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

bool AudioDevice::StopRecording(std::string* error) {
    if (!ownedRecorder_) return false;
    // Render must stop seeing the recorder before Finish runs, because Push and Finish use the
    // same file and counters.
    recorder_.store(nullptr);
    while (rendering_.load() != 0) std::this_thread::yield();
    std::string why;
    const bool ok = ownedRecorder_->Finish(why);
    if (!ok && error) *error = why;
    ownedRecorder_.reset();
    return ok;
}

namespace {

class NullAudioDevice final : public AudioDevice {
  public:
    bool IsNull() const override { return true; }

    void AdvanceClock(uint32_t ms) override {
        elapsedMs_ += ms;
        // The target comes from the total time, not from each step, so fractions are not lost: ten
        // calls of 1 ms give 441 frames, where 44 a call would give 440.
        const uint64_t due = elapsedMs_ * uint64_t(kAudioSampleRate) / 1000;
        while (produced_ < due) {
            const int32_t n = int32_t(std::min<uint64_t>(due - produced_, kRenderChunk));
            Render(out_.data(), n);
            produced_ += uint64_t(n);
        }
    }

  private:
    uint64_t elapsedMs_ = 0;
    uint64_t produced_ = 0;
    std::vector<int16_t> out_ = std::vector<int16_t>(size_t(kRenderChunk) * kAudioChannels);
};

class SdlAudioDevice final : public AudioDevice {
  public:
    // Closing the device ends the callbacks while the mix buffer and sources in the base class
    // still exist. The two checks undo just the steps of Open that succeeded.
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
        // 93 ms a callback: a loaded machine may hold SDL's thread back for tens of
        // milliseconds, and music starts this much later, which a presentation never notices.
        want.samples = 4096;
        want.callback = &SdlAudioDevice::Callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // The final 0 allows no changes to the format, so SDL converts if the hardware differs and
        // the callback can rely on 16-bit stereo at 44,100 Hz.
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (device_ == 0) {
            error = std::string("no audio device: ") + SDL_GetError();
            return false;
        }
        // SDL opens a device paused; the callbacks begin here.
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
            self->Render(out, n);
            out += n * kAudioChannels;
            frames -= n;
        }
    }

    SDL_AudioDeviceID device_ = 0;
    bool subsystem_ = false;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateNullAudioDevice() {
    return std::make_unique<NullAudioDevice>();
}

std::unique_ptr<AudioDevice> CreateSdlAudioDevice(std::string& error) {
    auto device = std::make_unique<SdlAudioDevice>();
    if (!device->Open(error)) return nullptr;
    return device;
}

bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames) {
    const uint64_t bytes = uint64_t(frames) * kAudioChannels * 2;
    // Checked before the file is created, so an oversized request does not touch `path`. The limit
    // is 1,073,741,814 frames.
    if (bytes > 0xFFFFFFFFull - 36) return false;
    std::string error;
    std::optional<OutputFile> file = OutputFile::CreateReplacement(path, false, error);
    if (!file) return false;
    uint8_t header[44];
    MakeWavHeader(header, uint32_t(bytes));
    file->Write(header, sizeof header);
    WriteSamples(*file, samples, frames * kAudioChannels);
    return file->Commit(error);
}

// ---- WaveOutStream ----

WaveOutStream::~WaveOutStream() {
    if (!IsOpen()) return;
    // Close refuses while blocks are queued, so the queue is emptied first.
    Reset();
    Close();
}

bool WaveOutStream::Open(AudioDevice* device, int32_t sampleRate, int32_t bits,
                         WaveOutClient* client) {
    if (!device || device_ || sampleRate != kAudioSampleRate || (bits != 8 && bits != 16))
        return false;
    bits_ = bits;
    client_ = client;
    readCount_ = 0;
    writeCount_ = 0;
    readOffset_ = 0;
    paused_.store(false);
    volume_.store(0xFFFFFFFF);
    // Attached after the fields are set, because a real device may call MixInto at once from its
    // own thread.
    if (!device->AddSource(this)) return false;
    device_ = device;
    return true;
}

bool WaveOutStream::Queued(const WaveHeader& header) {
    return (header.flags.load() & kWaveHeaderInQueue) != 0;
}

bool WaveOutStream::PrepareHeader(WaveHeader& header) {
    if (!device_ || !header.data || Queued(header)) return false;
    header.flags.fetch_or(kWaveHeaderPrepared);
    return true;
}

bool WaveOutStream::UnprepareHeader(WaveHeader& header) {
    if (!device_ || Queued(header)) return false;
    header.flags.fetch_and(~kWaveHeaderPrepared);
    return true;
}

bool WaveOutStream::Write(WaveHeader& header) {
    const uint32_t flags = header.flags.load();
    // The counts are unsigned and may wrap: a write count of 2 and a read count of 0xFFFFFFFE
    // still differ by 4. Slots stay in step because 32 divides 2^32.
    if (!device_ || !header.data || header.bufferLength == 0 || !(flags & kWaveHeaderPrepared) ||
        (flags & kWaveHeaderInQueue) || writeCount_ - readCount_ >= uint32_t(kWaveOutQueueSize))
        return false;
    // A prepared block goes from 0x02 to 0x12 here and to 0x03 once played, so it can be written
    // again without being prepared again.
    header.flags.store((flags & ~kWaveHeaderDone) | kWaveHeaderInQueue);
    // The queue keeps the address, so the header and its data must stay in place until the block
    // is marked done.
    queue_[writeCount_ % kWaveOutQueueSize] = &header;
    ++writeCount_;
    return true;
}

bool WaveOutStream::Reset() {
    if (!device_) return false;
    for (; readCount_ != writeCount_; ++readCount_) {
        WaveHeader* header = queue_[readCount_ % kWaveOutQueueSize];
        header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone);
    }
    readOffset_ = 0;
    return true;
}

bool WaveOutStream::Pause() {
    if (!device_) return false;
    paused_.store(true);
    return true;
}

bool WaveOutStream::Restart() {
    if (!device_) return false;
    paused_.store(false);
    return true;
}

bool WaveOutStream::SetVolume(uint32_t volume) {
    if (!device_) return false;
    volume_.store(volume);
    return true;
}

bool WaveOutStream::Close() {
    if (!device_ || writeCount_ != readCount_) return false;
    device_->RemoveSource(this);
    device_ = nullptr;
    client_ = nullptr;
    return true;
}

int32_t WaveOutStream::QueuedBlocks() const {
    return int32_t(writeCount_ - readCount_);
}

void WaveOutStream::MixInto(int32_t* mix, int32_t frames) {
    // Returning before the queue is touched keeps readOffset_, so Restart continues at the same
    // sample.
    if (paused_.load()) return;
    if (!client_) {
        Play(mix, frames);
        return;
    }
    if (!client_->BeginMix()) return;
    Play(mix, frames);
    client_->EndMix();
}

// Adds the mono stream to both channels. Frames left over when the queue is dry and Refill adds
// nothing receive no sound from this stream.
void WaveOutStream::Play(int32_t* mix, int32_t frames) {
    const uint32_t volume = volume_.load();
    const int32_t left = int32_t(volume & 0xFFFF);
    const int32_t right = int32_t(volume >> 16);
    const uint32_t bytesPerSample = bits_ == 16 ? 2 : 1;
    int32_t k = 0;
    while (k < frames) {
        if (readCount_ == writeCount_) {
            // The writer renders its next blocks now, for the samples asked for.
            if (client_) client_->Refill();
            if (readCount_ == writeCount_) break;
        }
        WaveHeader* header = queue_[readCount_ % kWaveOutQueueSize];
        const uint32_t leftBytes =
            header->bufferLength - std::min(readOffset_, header->bufferLength);
        // A block may outlast the call: with 1000 samples queued and 600 frames asked for,
        // readOffset_ keeps the place and the next call takes the other 400.
        const int32_t n =
            int32_t(std::min<uint32_t>(leftBytes / bytesPerSample, uint32_t(frames - k)));
        const uint8_t* p = header->data + readOffset_;
        for (int32_t i = 0; i < n; ++i, ++k) {
            const int32_t s = bits_ == 16
                                  ? int32_t(int16_t(uint16_t(p[2 * i] | (p[2 * i + 1] << 8))))
                                  : (int32_t(p[i]) - 128) * 256;
            // Full volume skips the scaling. Below it the product still fits 32 bits: 32768 *
            // 65534 is 2147418112. At 0x8000, a sample of 10000 becomes 5000.
            mix[2 * k] += left == 0xFFFF ? s : s * left / 0xFFFF;
            mix[2 * k + 1] += right == 0xFFFF ? s : s * right / 0xFFFF;
        }
        readOffset_ += uint32_t(n) * bytesPerSample;
        // A tail too short for one sample ends the block: 5 bytes at 16 bits play two samples and
        // drop the last byte. Without this the loop would never get past it.
        if (header->bufferLength - std::min(readOffset_, header->bufferLength) < bytesPerSample) {
            readOffset_ = 0;
            header->flags.store((header->flags.load() & ~kWaveHeaderInQueue) | kWaveHeaderDone);
            ++readCount_;
        }
    }
}

}  // namespace kel
