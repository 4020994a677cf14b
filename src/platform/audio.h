// The audio device: one 16-bit stereo output at 44,100 Hz whose callback pulls
// every source for the samples it needs (the library channels and the AHX
// replayer's wave-out stream). Three forms: an SDL2 output, a null device that
// renders when the virtual clock of a headless run advances, on the thread that
// advances it, and a WAV recorder either of them can feed.
//
// The wave-out layer the AHX device plays through is here too: a mono PCM stream
// of queued blocks whose headers report done once the device has played them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace kel {

inline constexpr int32_t kAudioSampleRate = 44100;
inline constexpr int32_t kAudioChannels = 2;
inline constexpr int32_t kMaxAudioSources = 4;

// Something the device mixes. MixInto runs in the device's callback (for the null
// device, on the thread that advances the clock) and produces its samples there:
// it must neither allocate nor wait for anyone.
class AudioSource {
  public:
    virtual ~AudioSource() = default;
    // Adds `frames` stereo frames (left, right interleaved) into `mix`.
    virtual void MixInto(int32_t* mix, int32_t frames) = 0;
};

class WavRecorder;

// Gets a copy of everything a device plays, on the thread that renders it (for the
// null device, the one that advances the clock); must not block a real device's.
class AudioTap {
  public:
    virtual ~AudioTap() = default;
    virtual void TakeSamples(const int16_t* samples, int32_t frames) = 0;
};

class AudioDevice {
  public:
    AudioDevice();
    virtual ~AudioDevice();
    AudioDevice(const AudioDevice&) = delete;
    AudioDevice& operator=(const AudioDevice&) = delete;

    // False when the source is already attached or all slots are taken.
    bool AddSource(AudioSource* source);
    // Returns once the source is no longer being mixed: at most the rest of one
    // callback. For teardown; nothing that runs while music plays calls it.
    void RemoveSource(AudioSource* source);

    // The null device renders the audio of `ms` more milliseconds of virtual time;
    // a real device plays on its own clock and ignores this.
    virtual void AdvanceClock(uint32_t ms) { (void)ms; }
    virtual bool IsNull() const = 0;

    // From now on everything the device plays also goes to a 16-bit stereo WAV file,
    // written beside `path` and renamed over it only by a StopRecording that succeeds.
    // False when it cannot be (`error`, if given, says why).
    bool StartRecording(const std::string& path, std::string* error = nullptr);
    // Finishes the file; false when nothing was recorded or a write failed (a full disk),
    // and then `path` is as it was before.
    bool StopRecording(std::string* error = nullptr);

    // From now on everything the device plays also goes to `tap`; null stops it, and
    // returns once the tap is no longer being called.
    void SetTap(AudioTap* tap);

    // Stereo frames produced since the device was created.
    uint64_t FramesRendered() const { return framesRendered_.load(); }

  protected:
    // Mixes every source into `out` (16-bit stereo, at most kRenderChunk frames)
    // and hands it to the recorder. Called from one thread at a time.
    void Render(int16_t* out, int32_t frames);
    static constexpr int32_t kRenderChunk = 4096;

  private:
    std::atomic<AudioSource*> sources_[kMaxAudioSources] = {};
    std::atomic<int32_t> rendering_{0};
    std::atomic<WavRecorder*> recorder_{nullptr};
    std::atomic<AudioTap*> tap_{nullptr};
    std::unique_ptr<WavRecorder> ownedRecorder_;
    std::atomic<uint64_t> framesRendered_{0};
    std::unique_ptr<int32_t[]> mix_;
};

// A device that plays nothing and renders when AdvanceClock is called: exactly
// 44,100 frames per 1,000 ms of virtual time, without rounding drift.
std::unique_ptr<AudioDevice> CreateNullAudioDevice();

// The default SDL2 output, or none with a one-line reason in `error` (no audio
// driver, no device). Losing the device later only silences it.
std::unique_ptr<AudioDevice> CreateSdlAudioDevice(std::string& error);

// Writes `frames` stereo frames to `path` as a 16-bit 44,100 Hz WAV (tests and tools),
// beside it first and renamed over it when complete.
bool WriteWavFile(const std::string& path, const int16_t* samples, size_t frames);

// ---- The wave-out layer ----

inline constexpr uint32_t kWaveHeaderDone = 0x01;
inline constexpr uint32_t kWaveHeaderPrepared = 0x02;
inline constexpr uint32_t kWaveHeaderInQueue = 0x10;
inline constexpr int32_t kWaveOutQueueSize = 32;

// One block of PCM and its state; the stream sets kWaveHeaderDone once it has played it.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t bufferLength = 0;  // bytes
    std::atomic<uint32_t> flags{0};
    uint32_t loops = 0;
};

// The writer of a stream's blocks, asked by the device's callback. A writer whose
// state its owner (the frame thread) also changes guards it here: while BeginMix
// holds it the owner does not touch it, and when the owner holds it BeginMix fails
// and the stream stays silent for that one call. Neither side ever waits.
class WaveOutClient {
  public:
    virtual ~WaveOutClient() = default;
    virtual bool BeginMix() = 0;
    // The queue ran dry while playing: queue the next blocks now, or none.
    virtual void Refill() = 0;
    virtual void EndMix() = 0;
};

// A mono PCM stream on an AudioDevice, in the manner of a wave-out device: blocks
// are prepared, written to the queue and come back marked done. Every operation
// returns true on success. The queue has one owner at a time: with a client, the
// operations run only while the client's guard is held (by its owner, or inside
// the callback around Refill); without one, on the thread that renders.
class WaveOutStream final : public AudioSource {
  public:
    WaveOutStream() = default;
    ~WaveOutStream() override;
    WaveOutStream(const WaveOutStream&) = delete;
    WaveOutStream& operator=(const WaveOutStream&) = delete;

    // False without a device, at a rate other than the device's, with bits other
    // than 8 or 16, or when already open.
    bool Open(AudioDevice* device, int32_t sampleRate, int32_t bits,
              WaveOutClient* client = nullptr);
    bool IsOpen() const { return device_ != nullptr; }
    bool PrepareHeader(WaveHeader& header);
    // Fails while the block is queued.
    bool UnprepareHeader(WaveHeader& header);
    // Queues a prepared block; fails when it is not prepared, already queued, empty,
    // or the queue already holds kWaveOutQueueSize blocks.
    bool Write(WaveHeader& header);
    // Drops every queued block, marking each done.
    bool Reset();
    bool Pause();
    bool Restart();
    // Low 16 bits left, high 16 bits right; 0xFFFF is full volume.
    bool SetVolume(uint32_t volume);
    uint32_t Volume() const { return volume_.load(); }
    // Fails while blocks are queued.
    bool Close();

    // Blocks queued and not yet played.
    int32_t QueuedBlocks() const;

    void MixInto(int32_t* mix, int32_t frames) override;

  private:
    static bool Queued(const WaveHeader& header);
    void Play(int32_t* mix, int32_t frames);

    AudioDevice* device_ = nullptr;
    WaveOutClient* client_ = nullptr;
    int32_t bits_ = 16;
    WaveHeader* queue_[kWaveOutQueueSize] = {};
    uint32_t writeCount_ = 0;
    uint32_t readCount_ = 0;
    uint32_t readOffset_ = 0;  // bytes of the front block already played
    std::atomic<bool> paused_{false};
    std::atomic<uint32_t> volume_{0xFFFFFFFF};
};

}  // namespace kel
