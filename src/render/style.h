// Fonts and colours as the page, the effects and the interpreter select them: the
// engine's font table with font files from its entry source, and optionally recorded
// as the running style of the page being laid out.
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

enum class StyleRecord : uint8_t {
    SurfaceOnly,       // the surface changes; the running style does not
    IntoRunningStyle,  // the page's running style takes the value too
};

// SelectFont over the engine's fonts; with IntoRunningStyle a number 0-15 becomes the
// running style's font.
void SelectStyleFont(Engine& engine, Surface& surface, int32_t number, StyleRecord record);
// SetTextColour; with IntoRunningStyle the colour becomes the running style's.
void SetStyleColour(Engine& engine, Surface& surface, int32_t rrggbb, StyleRecord record);

}  // namespace kel
