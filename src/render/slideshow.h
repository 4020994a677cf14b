// The slideshow: the pictures of a list shown one after the other, centred in a box,
// each fading in, staying and fading out. SLIDESHOW fills `Engine::slideshow`; the
// timed script's PAUSE reads its `finished` report.
#pragma once

#include "engine/engine.h"

namespace kel {

// Advances the slideshow by one call and draws the slide onto `target`, the box taken
// in the target's own coordinates. Does nothing while there is no list.
void DrawSlideshow(Engine& engine, Surface& target);
// The same onto the back buffer, as the frame composition calls it.
void DrawSlideshow(Engine& engine);

// Whether the next DrawSlideshow would change what it draws (a fade step, a change due),
// judged without advancing anything.
bool SlideshowWillChange(const Engine& engine);
// Draws the slide as DrawSlideshow last did, inside `area` of the target only, advancing
// nothing.
void RepaintSlideshow(const Engine& engine, Surface& target, const PixelRect& area);

}  // namespace kel
