// The status strip, which names what the mouse is over, and the countdown to the
// party (or to the moment a TIME tag names).
#pragma once

#include <cstdint>

#include "engine/engine.h"

namespace kel {

// Puts `text` into the status strip and restarts its fade, unless it is the very
// text shown now or empty.
void ShowStatusText(Engine& engine, const char* text,
                    TextEncoding encoding = TextEncoding::Windows1252);

// Draws the countdown onto the BackBuffer.
void DrawCountdown(Engine& engine);

// Whole seconds since 1970 UTC, through the local calendar and back; 0 when the
// local conversion fails.
int64_t CurrentTime(Engine& engine);

// The countdown's text at `now`.
void FormatCountdown(const CountdownArea& area, int64_t now, char (&text)[kCountdownTextSize]);

// An ISO 8601 date and time with a zone, 2027-08-20T18:00:00Z or ...T20:00:00+02:00,
// as seconds since 1970 UTC; false for anything else.
bool ParseIsoMoment(const char* text, int64_t& seconds);

// TIME's at, lasts, during and after from the tag at `tag`; each one absent takes
// its default again.
// `encoding` is that of the text the tag stands in.
void ReadCountdownMoment(Engine& engine, const char* tag,
                         TextEncoding encoding = TextEncoding::Windows1252);

}  // namespace kel
