// "Pocket Invite": the four-channel AHX tune the demo plays, authored as records.
#pragma once

#include <cstdint>
#include <vector>

#include "music/ahx/ahx.h"

namespace kel {

AhxTune MakeDemoTuneRecord();
std::vector<uint8_t> MakeDemoTune();

}  // namespace kel
