// Button faces: the current frame of each button's picture strip and its caption,
// centred on the frame.
#pragma once

#include "engine/engine.h"

namespace kel {

// Global pass: the global buttons whose frame or hover changed since they were last
// drawn, or all with forceAll, onto the BackgroundSurface; true when one was drawn or,
// with global buttons, when a page button's look changed (the page is then laid out
// again). Page pass: the page buttons whose frame changed, or all with forceAll, onto
// the PageSurface; true when at least one button was drawn.
bool DrawButtonFaces(Engine& engine, bool globalPass, bool forceAll);

// True when the frame or hover of a page button changed since its face was last drawn.
bool PageFacesChanged(const Engine& engine);

}  // namespace kel
