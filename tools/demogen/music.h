// Generated demo music: a four-channel tracker module and a PCM pad tune.
#pragma once
#include <cstdint>
#include <vector>

namespace demogen {

// A ProTracker "M.K." module with synthesised instruments.
std::vector<uint8_t> MakeTrackerModule();

// A looping pad progression, mono 16-bit at the given rate, for MP3 encoding.
std::vector<int16_t> MakePadTune(int rate, int seconds);

}  // namespace demogen
