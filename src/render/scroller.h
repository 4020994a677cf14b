// The scroller.
#pragma once

#include "app/engine.h"

namespace kel {

// Draws the scroller onto the BackBuffer.
void DrawScroller(Engine& engine);

}  // namespace kel
