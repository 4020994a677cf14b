// The replayer's audio output: a PcmOutput that plays through a wave-out stream on
// the AudioDevice. A pump thread refills every block the stream has finished with
// by rendering the next block and converting it to PCM.
//
// Two threads share it: the owner (Open, Play, Stop, StopPump, Close) and the pump
// (RefillDone). They meet only at `playing` and `stopRequest`; the owner changes the
// sequencer's tune only while the pump is stopped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "music/ahx/ahx.h"
#include "platform/audio.h"

namespace kel {

struct WaveBlock {
    std::unique_ptr<uint8_t[]> data;     // blockBytes of PCM
    std::unique_ptr<WaveHeader> header;  // describes `data` to the stream
    bool prepared = false;
};

class WaveOutDevice final : public PcmOutput {
  public:
    // Plays on `audio`; none: Open fails and nothing is ever rendered.
    explicit WaveOutDevice(AudioDevice* audio) : audio_(audio) {}
    ~WaveOutDevice() override;

    // blockFrames in fiftieths of a second; 1 to 32 blocks.
    bool Open(int32_t sampleRate, int32_t bits, int32_t blockFrames, int32_t blockCount,
              float gain);
    bool Close();

    bool Release() override { return Close(); }
    bool StartPump() override;
    bool StopPump() override;
    bool Play(AhxSequencer* seq) override;
    bool Stop() override;
    bool Pause() override;
    bool Resume() override;
    // level 0-64.
    bool SetVolume(int32_t level) override;
    bool Reserved(int32_t a, int32_t b) override { return false; }

    // One pump pass: every block the stream is done with is rendered and queued again.
    void RefillDone();
    // Converts the mixed sums into the slot's PCM and queues it.
    void SubmitBlock(int32_t slot);

    WaveOutStream device;
    std::array<WaveBlock, kWaveOutQueueSize> blocks;
    int32_t blockCount = 0;
    std::atomic<int32_t> pumpFrames{0};
    int32_t blockBytes = 0;
    std::atomic<bool> stopRequest{false};

  private:
    static void PumpThread(WaveOutDevice* self);

    AudioDevice* audio_ = nullptr;
    std::thread pump_;
};

// The replayer part of stopping all music: stop, stop the pump, close the device.
void StopAhxOutput(WaveOutDevice& output);

}  // namespace kel
