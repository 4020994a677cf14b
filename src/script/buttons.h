// Buttons and hotspots: made from BUTTON and IMAGE tags, hit-tested against the
// mouse and the last key once per frame, animated through their picture strips,
// and running one of eleven actions.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Appends a button read from the BUTTON tag at `tag`; its picture is looked up in,
// or loaded into, `resources`. False when the table is full.
// Its caption and status text are in `encoding`, the tag's text's.
bool CreateButton(Engine& engine, const char* tag, ResourceTable& resources,
                  TextEncoding encoding = TextEncoding::Windows1252);

// Appends a plain button with the status text of the IMAGE tag at `tag`; the
// rectangle is in window coordinates. False when the table is full.
bool AddHotspot(Engine& engine, const char* tag, int32_t left, int32_t top, int32_t right,
                int32_t bottom, TextEncoding encoding = TextEncoding::Windows1252);

// Ends the global buttons after the configuration script: the buttons made so far stay
// for the whole run, every later one is a page button.
void SealGlobalButtons(Engine& engine);

// The page button made from this very tag position, or none.
Button* FindButtonByTag(Engine& engine, const char* tag);

// Whether window point (x, y) lies in the hit rectangle, edges included.
constexpr bool ButtonHit(const Button& button, int32_t x, int32_t y) {
    return button.left <= x && x <= button.right && button.top <= y && y <= button.bottom;
}

// The per-frame pass: hover, key and click, page halves, the status line.
void HandleButtons(Engine& engine);

// The per-frame step of every button's picture strip.
void AnimateButtons(Engine& engine);

// Runs action `actionCode` for a button of class 1; anything else does nothing.
void RunAction(Engine& engine, int32_t buttonClass, int32_t actionCode, Button& button);

}  // namespace kel
