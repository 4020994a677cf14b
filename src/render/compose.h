// The off-screen surfaces and the per-frame composition in its fixed layer order:
// base picture, scroller, page, countdown, status strip, jumpy text, slideshow.
#pragma once

#include <cstdint>

#include "app/engine.h"

namespace kel {

// Fades step by this much per text frame; 256 or more is opaque (32 frames).
inline constexpr int32_t kFadeStep = 8;
inline constexpr int32_t kFadeOpaque = 256;

// Makes every surface once, sized by the configuration that has just run, and draws
// the pending background picture into the BackgroundSurface (consuming it).
void BuildSurfaces(Engine& engine);

// Composes one frame into the BackBuffer and presents it.
void ComposeFrame(Engine& engine);

// The status layer step of ComposeFrame.
void DrawStatusStrip(Engine& engine);

// Draws the rectangle (sx, sy, w, h) of bitmap at (x, y) of target: copied when alpha
// (a signed 16-bit value) is 256 or more, else blended with alpha's low byte.
void DrawBitmapAlpha(Surface& target, int32_t x, int32_t y, const Surface& bitmap, int32_t sx,
                     int32_t sy, int32_t w, int32_t h, int32_t alpha);

}  // namespace kel
