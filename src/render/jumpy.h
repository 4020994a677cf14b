// The jumpy text: a one-line ticker of letters that enter at the right edge of a box,
// travel left and hop under a simple gravity model. JUMPY fills `Engine::jumpy`; the
// letters in flight live in `Engine::letterTable`, entries 0..n-1 in order of release.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Motion constants; every letter computation is done in 32-bit float.
inline constexpr float kJumpyGravity = 9.78f;
inline constexpr float kJumpyRightGravity = kJumpyGravity * 0.2f;  // per frame right of gforcex
inline constexpr float kJumpyReleaseHeight = 30.0f;
inline constexpr float kJumpyReleaseVelocity = -10.0f;
inline constexpr float kJumpyRightHop = 10.0f;
inline constexpr float kJumpyLeftHop = 15.0f;  // left of gforcex and off a picture pixel
inline constexpr uint32_t kJumpyClearPixel = 0xFF000000u;  // the one background value not solid

// A letter as JUMPY's current settings release it, at the box's right edge.
// `character` is a code point (kNoCodePoint for a byte that is no letter: it flies
// unseen).
JumpyLetter ReleaseLetter(const JumpyState& state, char32_t character);

// One frame of a drawn letter's motion: move, hop on the ground or on a solid pixel of
// `background` (none when the background has no pixels), gravity. Returns false when
// the letter has left the box and must be removed.
bool MoveLetter(JumpyLetter& letter, const JumpyState& state, const Surface* background);

// Where a letter is drawn this frame: window x and baseline y.
struct LetterPoint {
    int32_t x = 0;
    int32_t y = 0;
};
LetterPoint LetterPosition(const JumpyLetter& letter, const JumpyState& state);

// Number of letters in flight: the entries before the first free one.
int32_t LettersInFlight(const Engine& engine);

// One step: the release, then every letter noted where this step shows it and moved.
// While there is no text nothing moves and nothing is shown.
void StepJumpyText(Engine& engine);
// The letters as the last step left them, drawn onto `target`; moves nothing.
void DrawJumpyText(Engine& engine, Surface& target);
// The same onto the back buffer, as the frame composition calls it.
void DrawJumpyText(Engine& engine);

}  // namespace kel
