// Writes an AhxTune back into the AHX module format, so tests and the demo can
// author tunes as records. Counts come from the tables themselves: positions,
// tracks (each cut or padded to rowsPerTrack), instruments (record 0 skipped),
// performance steps and sub-song starts.
#pragma once

#include <cstdint>
#include <vector>

#include "music/ahx/ahx.h"

namespace kel {

struct TuneWriteOptions {
    bool track0Empty = false;  // leave track 0 out of the file (header byte 6 bit 7)
};

std::vector<uint8_t> WriteTune(const AhxTune& tune, TuneWriteOptions options = {});

}  // namespace kel
