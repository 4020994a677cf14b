// Test music made on the spot: an MP3 of a sine tone (encoded with lame), a small
// four-channel tracker module, and an Engine over the null audio device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "music/music.h"
#include "platform/audio.h"
#include "tests/support/entries.h"

namespace kel::testing {

using Bytes = std::vector<uint8_t>;

// A stereo sine tone as MP3; empty when lame is not installed.
Bytes MakeToneMp3(double seconds, int32_t frequency);
bool HaveLame();

// A four-channel "M.K." module: one looped square-wave sample playing on every row
// of `rows` rows (1 to 64) at speed 6, so it lasts rows × 120 ms.
Bytes MakeModule(int32_t rows);

// A one-position AHX tune: every channel plays `note` (1-60) on a held square-wave
// instrument over `rows` rows, then the tune starts again.
Bytes MakeAhxTune(int32_t note, int32_t rows = 4);

// The 16-bit mono samples of the first `blocks` 40 ms blocks of a tune's sub-song 0,
// rendered block by block as the wave-out device does, by a fresh sequencer and mixer.
std::vector<int16_t> RenderAhx(const Bytes& tune, int32_t blocks);

// Root mean square of the samples (both sides) of a stretch of 16-bit stereo.
double Rms(const std::vector<int16_t>& samples, size_t firstFrame, size_t frames);

// An Engine with a music system on a null device; Capture renders and returns audio.
class MusicRig {
  public:
    MusicRig();
    ~MusicRig();

    Engine& engine() { return *engine_; }
    MemorySource& entries() { return entries_; }
    MusicLibrary& library() { return engine_->music->library; }
    AudioDevice& device() { return *device_; }

    // Renders `ms` of virtual time and returns what the device played.
    std::vector<int16_t> Capture(uint32_t ms);
    // Opens a document with text "<p>", as a button would.
    bool Open(const std::string& name);

  private:
    MemorySource entries_;
    std::unique_ptr<AudioDevice> device_;
    std::unique_ptr<Engine> engine_;
    std::string recording_;
};

}  // namespace kel::testing
