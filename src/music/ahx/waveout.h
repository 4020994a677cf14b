// The replayer's audio output: a PcmOutput that plays through a wave-out stream on
// the AudioDevice. Nothing pumps it: when the device's callback has played every
// queued block, the stream asks for more, and every block that came back done is
// rendered and queued again, there and then.
//
// Two sides touch it: the owner (the frame thread: Open, PlayTune, Stop, Close) and
// the device's callback (the stream's Refill). A guard that neither waits on keeps
// them apart: the owner's change of tune or stop is applied at once when the guard
// is free, and otherwise by the callback when it lets the guard go.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "music/ahx/ahx.h"
#include "platform/audio.h"

namespace kel {

struct WaveBlock {
    std::unique_ptr<uint8_t[]> data;     // blockBytes of PCM
    std::unique_ptr<WaveHeader> header;  // describes `data` to the stream
    bool prepared = false;
};

class WaveOutDevice final : public PcmOutput, public WaveOutClient {
  public:
    // Plays on `audio`; none: Open fails and nothing is ever rendered.
    explicit WaveOutDevice(AudioDevice* audio) : audio_(audio) {}
    ~WaveOutDevice() override;

    // blockFrames in fiftieths of a second; 1 to 32 blocks.
    bool Open(int32_t sampleRate, int32_t bits, int32_t blockFrames, int32_t blockCount,
              float gain);
    // Teardown: waits for the device's callback to leave the stream.
    bool Close();

    bool Release() override { return Close(); }
    // Plays the sequencer's tune from where it stands, dropping the blocks queued.
    bool Play(AhxSequencer* seq) override;
    // Makes `tune` the sequencer's and plays its sub-song 0. Fails when not open.
    bool PlayTune(AhxSequencer* seq, std::unique_ptr<AhxTune> tune);
    bool Stop() override;
    bool Pause() override;
    bool Resume() override;
    // level 0-64.
    bool SetVolume(int32_t level) override;
    bool Reserved(int32_t a, int32_t b) override { return false; }

    // Every block the stream is done with is rendered and queued again.
    void RefillDone();
    // Converts the mixed sums into the slot's PCM and queues it.
    void SubmitBlock(int32_t slot);
    // Whether the owner's last request has been carried out.
    bool Settled() const { return applied_.load() == wanted_.load(); }

    WaveOutStream device;
    std::array<WaveBlock, kWaveOutQueueSize> blocks;
    int32_t blockCount = 0;
    int32_t blockBytes = 0;

    // The stream's side, in the device's callback.
    bool BeginMix() override;
    void Refill() override;
    void EndMix() override;

  private:
    // The owner's side: a request, then an attempt to carry it out now.
    bool Request(AhxSequencer* seq, std::unique_ptr<AhxTune> tune, bool play);
    void Settle();
    void CollectTunes();
    // Whoever holds the guard: carries out the last request.
    void Apply();

    enum : uint8_t { kFree, kCallback, kOwner };
    AudioDevice* audio_ = nullptr;
    std::atomic<uint8_t> guard_{kFree};
    std::atomic<uint32_t> wanted_{0};   // requests made by the owner
    std::atomic<uint32_t> applied_{0};  // written under the guard
    std::atomic<bool> wantPlaying_{false};
    std::atomic<AhxSequencer*> wantSequencer_{nullptr};
    std::atomic<AhxTune*> pendingTune_{nullptr};           // owned; taken by Apply
    bool rendering_ = false;                               // under the guard: Refill renders
    std::array<std::atomic<AhxTune*>, 2> retiredTunes_{};  // replaced tunes, freed by the owner
};

// The replayer part of stopping all music. Returns at once.
void StopAhxOutput(WaveOutDevice& output);

}  // namespace kel
