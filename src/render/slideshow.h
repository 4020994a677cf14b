// The slideshow.
#pragma once

#include "app/engine.h"

namespace kel {

// Draws the slideshow onto the BackBuffer.
void DrawSlideshow(Engine& engine);

}  // namespace kel
