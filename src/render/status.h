// Status strip and countdown.
#pragma once

#include "app/engine.h"

namespace kel {

// Draws the countdown onto the BackBuffer.
void DrawCountdown(Engine& engine);

}  // namespace kel
