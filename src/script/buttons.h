// Buttons and hotspots: creation from tags, the per-frame hover, key and click pass,
// the animation of picture strips, and the eleven actions.
#pragma once

#include <cstdint>

#include "app/engine.h"

namespace kel {

// Appends a button built from the BUTTON tag at `tag`; its picture is recorded in `resources`.
void CreateButton(Engine& engine, const char* tag, ResourceTable& resources);
// Appends a plain button for an IMAGE tag that carries a status text.
void AddHotspot(Engine& engine, const char* tag, int32_t left, int32_t top, int32_t right,
                int32_t bottom);
// The page button made from this very tag, or none.
Button* FindButtonByTag(Engine& engine, const char* tag);
void HandleButtons(Engine& engine);
void AnimateButtons(Engine& engine);
void RunAction(Engine& engine, int32_t buttonClass, int32_t actionCode, Button& button);

}  // namespace kel
