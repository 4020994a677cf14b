// Button faces: pictures and captions of the buttons of one pass.
#pragma once

#include "app/engine.h"

namespace kel {

// Draws the global buttons onto the BackgroundSurface (globalPass) or the page buttons
// onto the PageSurface; true when at least one was drawn.
bool DrawButtonFaces(Engine& engine, bool globalPass, bool forceAll);

}  // namespace kel
