// The text scroller: film credits in a box. Lines enter in a hidden band at the bottom
// of a work surface, rise `speed` rows per frame, brighten out of black over 64 rows
// and darken into black over the top 64; tag lines change speed, font and colour, feed
// a picture in bands, or run the scroller backwards. SCROLL fills `Engine::scroller`.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Work pixels holding exactly this are see-through; text leaves a fourth byte of 0
// and pictures one of 0xFF, so nothing drawn ever equals it.
inline constexpr uint32_t kScrollerEmpty = 0x0A0A0A0Au;
inline constexpr int32_t kScrollerFadeRows = 64;

// One step of the scroller: a line taken when one is due, the work surface moved on.
// Does nothing while there is no text.
void StepScroller(Engine& engine);
// The scroller as the last step left it, over the background and the slideshow, onto
// `target`; moves nothing.
void DrawScroller(Engine& engine, Surface& target);
// The same onto the back buffer, as the frame composition calls it.
void DrawScroller(Engine& engine);
// Where a draw shows the scroller: its box without the hidden band; empty when it shows
// nothing (no text, not stepped yet, a box refused).
PixelRect ScrollerShownBox(const Engine& engine);
// Whether the slideshow shows under the scroller's text: what it shows is not followed
// from draw to draw.
bool SlidesUnderScroller(const Engine& engine);
// The scroller drawn again inside `areas` of the back buffer only, over the background as
// it stands; moves nothing. `ScrollerState::moved` says whether the text moved or took a
// line since the last draw onto the back buffer.
void RepaintScroller(Engine& engine, const RectList& areas);

// Button action 11: `name` becomes the text shown from the next line taken, followed
// by the start of the main text. False when it cannot be loaded.
bool LoadScrollerText(Engine& engine, const char* name);

}  // namespace kel
