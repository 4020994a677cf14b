// Article pages: walks the current page of the current document, runs its tags
// inline, breaks and justifies its words into columns on the PageSurface, and
// records where the next page begins and the text style in force there.
#pragma once

#include <cstdint>

#include "render/style.h"

namespace kel {

// Width and height of a run of text; the height includes the external leading.
struct WordSize {
    int32_t width = 0;
    int32_t height = 0;
};

// What a pass needs from the text layer and the interpreter. LayoutPage uses the
// engine's own; tests and the fuzzer may pass their own.
struct LayoutServices {
    // Measures in the font selected on the PageSurface.
    WordSize (*measure)(Engine& engine, const char* text, int32_t length);
    // Draws in the PageSurface's font and colour; y is the baseline.
    void (*drawWord)(Engine& engine, int32_t x, int32_t y, const char* text, int32_t length);
    // Selects font `number` on the PageSurface; with `store` it becomes the running style's.
    void (*selectFont)(Engine& engine, int32_t number, StyleRecord record);
    // RunCommand in inline mode on the tag at `tag`.
    void (*runTag)(Engine& engine, const char* tag, int32_t wordsPlaced, int32_t& pendingLength);
};

// The engine's own services: the text layer's measuring and output, RunCommand.
const LayoutServices& DefaultLayoutServices();

// Lays the current page out when it has not been since it became current, or
// always with forceRedraw. Returns where the pass stopped (the next page's start),
// or none when nothing was laid out or the text was exhausted.
const char* LayoutPage(Engine& engine, bool forceRedraw);
const char* LayoutPage(Engine& engine, bool forceRedraw, const LayoutServices& services);

// True when a forced pass over the current page would draw it exactly as the last pass
// left it and change nothing else: that pass was forced too, with only tags that lay out
// again, no command has run since, and the background under the page is as it copied it.
bool ForcedLayoutWouldRepeat(Engine& engine);
// The same, except that the background under the page may have changed inside the
// rectangle `changed` (in the page's coordinates) and nowhere else: a pass clipped to it
// leaves the page as a whole pass would. Empty when nothing under the page changed.
bool ForcedLayoutWouldRepeat(Engine& engine, PixelRect& changed);
// What the background gained since the last TakeChanges, told once a frame by the frame
// composition, which takes them; the next pass forgets it.
void NoteBackgroundChanges(Engine& engine, const RectList& changes, bool all);

// Indents of a line box (top, bottom) in the column at columnX, columnWidth wide, against
// the document's pictures in that column that float left (align 1) or right (align 2);
// bounds and indents are in the column's coordinates, unmatched indents keep their values.
void FlowIndents(int32_t& left, int32_t& right, int32_t leftBound, int32_t rightBound, int32_t top,
                 int32_t bottom, const Document& document, int32_t columnX, int32_t columnWidth);

// Column width for `columns` columns 16 pixels apart on a page `pageWidth` wide.
int32_t ColumnWidth(int32_t pageWidth, int32_t columns);

// Adds the colour step to each of blue, green and red on its own, modulo 256.
int32_t StepColour(int32_t colour, int32_t increment);

}  // namespace kel
