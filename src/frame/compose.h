// The off-screen surfaces and the per-frame composition in its fixed layer order:
// base picture, scroller, page, countdown, status strip, jumpy text, slideshow.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Makes every surface once, sized by the configuration that has just run, and draws
// the pending background picture into the BackgroundSurface (consuming it).
void BuildSurfaces(Engine& engine);

// Composes one frame into the BackBuffer and presents it.
void ComposeFrame(Engine& engine);

// The status layer step of ComposeFrame.
void DrawStatusStrip(Engine& engine);

}  // namespace kel
