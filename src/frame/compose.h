// The off-screen surfaces and the per-frame composition in its fixed layer order:
// base picture, scroller, page, countdown, status strip, jumpy text, slideshow.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Makes every surface once, sized by the configuration that has just run, and draws
// the pending background picture into the BackgroundSurface (consuming it).
void BuildSurfaces(Engine& engine);

// Advances every layer that EffectFlags shows by one step: the scroller, the page and
// status fades, the jumpy text. Draws nothing on the back buffer.
void StepLayers(Engine& engine);

// Composes the layers as the last step left them into the BackBuffer and presents it.
// Lays the page out when it changed or a redraw is forced.
void ComposeFrame(Engine& engine);

// The status layer step of ComposeFrame.
void DrawStatusStrip(Engine& engine);

}  // namespace kel
