// The slideshow: the pictures of a list shown one after the other, centred in a box,
// each fading in, staying and fading out. SLIDESHOW fills `Engine::slideshow`; the
// timed script's PAUSE reads its `finished` report.
#pragma once

#include "engine/engine.h"

namespace kel {

// Where the slideshow is drawn. Each has a step of its own (every call advances the
// slideshow: with both, the fades run at twice the rate) and shows what its step left.
enum class SlideshowUse : uint8_t {
    Layer,     // onto the back buffer, over everything else in the frame
    Backdrop,  // onto the scroller's output surface, under its text
};

// Advances the slideshow by one call: a fade step, a change when one is due (taking the
// picture decoded ahead, or putting the change off while it is still on its way). Does
// nothing while there is no list.
void StepSlideshow(Engine& engine, SlideshowUse use);
// Draws what the last step of `use` left onto `target`, the box taken in the target's own
// coordinates; advances nothing.
void DrawSlideshow(const Engine& engine, Surface& target, SlideshowUse use);
// The layer's draw onto the back buffer, noting what it drew.
void DrawSlideshowLayer(Engine& engine);
// Whether the layer's last step left something other than what DrawSlideshowLayer drew.
bool SlideshowChanged(const Engine& engine);

// The layer's step and draw at once.
void DrawSlideshow(Engine& engine);

// Draws the layer as it was last drawn, inside `area` of the target only, advancing
// nothing.
void RepaintSlideshow(const Engine& engine, Surface& target, const PixelRect& area);

}  // namespace kel
