// Button faces: the current frame of each button's picture strip and its caption,
// centred on the frame.
#pragma once

#include "engine/engine.h"

namespace kel {

// Global pass: every global button onto the BackgroundSurface. Page pass: the page
// buttons whose frame changed, or all with forceAll, onto the PageSurface. True
// when at least one button was drawn.
bool DrawButtonFaces(Engine& engine, bool globalPass, bool forceAll);

}  // namespace kel
