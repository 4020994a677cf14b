/*
 * Scrolls lines of text and bands of pictures through an off-screen work surface and shows the
 * result, faded at both ends, over the background and slideshow. A step counts down the rows left
 * until the next line, takes that line into the hidden band when it is due, then shifts the work
 * surface. Drawing never shifts it: each draw rebuilds the output surface from the background, the
 * slideshow and the work pixels, and copies out all but the hidden band. Both halves share the
 * scroller state, so a step has to create the surfaces before a draw shows anything.
 */
#include "render/scroller.h"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gfx/text.h"
#include "render/image.h"
#include "render/slideshow.h"
#include "render/style.h"
#include "tag/tag.h"

namespace kel {

namespace {

// The range is cut to the surface, with the end summed in 64 bits: on 100 rows, first 90 and count
// 20 fill rows 90 to 99. A range wholly outside fills nothing.
void FillRows(Surface& surface, int32_t first, int32_t count, uint32_t value) {
    const int32_t begin = std::max(first, 0);
    const int32_t end = std::min(int64_t{first} + count, int64_t{surface.height});
    if (begin >= end) return;
    std::fill(
        surface.Row(begin),
        surface.Row(begin) + static_cast<size_t>(end - begin) * static_cast<size_t>(surface.width),
        value);
}

// Moves `count` rows starting at `from` to start at `to`; the ranges may overlap.
void MoveRows(Surface& surface, int32_t from, int32_t to, int32_t count) {
    // A negative count would turn into a huge size_t below; ScrollWork passes one when the speed
    // exceeds the visible rows.
    if (count <= 0) return;
    std::memmove(
        surface.Row(to), surface.Row(from),
        static_cast<size_t>(count) * static_cast<size_t>(surface.width) * sizeof(uint32_t));
}

// Tells which of the two texts the cursor is in. The closing zero counts as inside, because a
// cursor resting there also points into the buffer.
bool InInsertedText(const ScrollerState& s, const char* at) {
    if (!s.insertedText || at == nullptr) return false;
    const char* begin = TextOf(s.insertedText);
    const char* end = begin + std::strlen(begin);
    // The cursor may point into another buffer, where a plain pointer comparison has no specified
    // result; std::less_equal gives a total order.
    const std::less_equal<const char*> before;
    return before(begin, at) && before(at, end);
}

// Speed, font and colour pass their current value as the default, so an attribute that the tag
// leaves out keeps its setting.
void ReadTagLine(Engine& engine, ScrollerState& s) {
    const char* tag = s.cursor;
    LastString& last = engine.lastString;
    if (ReadAttribute(tag, "image", 0, AttributeKind::String, last)) {
        Picture picture = LoadPicture(engine, last.text);
        // A picture that fails to load or has no pixels leaves the one being fed, if there is one,
        // untouched.
        if (picture && picture->HasPixels()) {
            s.image = std::move(picture);
            s.imageWidth = s.image->width;
            s.imageHeight = s.image->height;
            s.imageRows = 0;
        }
    }
    // Unlike the others this defaults to 0, so the next tag without backmove turns the scroller
    // upwards again.
    s.backmove =
        static_cast<int16_t>(ReadAttribute(tag, "backmove", 0, AttributeKind::Integer, last));
    s.speed =
        static_cast<int16_t>(ReadAttribute(tag, "speed", s.speed, AttributeKind::Integer, last));
    s.font = static_cast<int16_t>(ReadAttribute(tag, "font", s.font, AttributeKind::Integer, last));
    s.colour = ReadAttribute(tag, "color", s.colour, AttributeKind::Colour, last);
    s.cursor = SkipTag(tag);
}

// Draws the next line, or the next band of the current picture, into the hidden band.
void TakeLine(Engine& engine, ScrollerState& s, int32_t width, int32_t height) {
    const int32_t lineHeight = s.lineHeight;
    // The tag comes first so that its picture, font and colour already apply to what this call
    // draws.
    if (*s.cursor == '<') ReadTagLine(engine, s);

    if (s.image) {
        // Centred across the box, one line height of rows per call; the text waits at the cursor
        // until the picture is used up.
        BitBlt(s.workSurface, width / 2 - s.imageWidth / 2, height - lineHeight, s.imageWidth,
               lineHeight, *s.image, 0, s.imageRows);
        // Compared before the 16-bit store, so a tall line height cannot wrap imageRows.
        const int32_t fed = int32_t{s.imageRows} + lineHeight;
        // With a line height of 20, a 50-row picture is fed from rows 0, 20 and 40; then 60 > 50
        // releases it.
        if (fed > s.imageHeight) {
            s.image.reset();
        } else {
            s.imageRows = static_cast<int16_t>(fed);
        }
    } else {
        // Control bytes, such as the break of an empty line, draw nothing but still use up a
        // line's height. The cast keeps bytes from 128 up from counting as negative.
        if (static_cast<uint8_t>(*s.cursor) >= 32) {
            SelectStyleFont(engine, s.workSurface, s.font, StyleRecord::SurfaceOnly);
            SetStyleColour(engine, s.workSurface, static_cast<uint32_t>(s.colour),
                           StyleRecord::SurfaceOnly);
            // Chosen for each line, since the cursor can run from the inserted text into a main
            // text of another encoding.
            const TextEncoding encoding =
                InInsertedText(s, s.cursor) ? s.insertedEncoding : s.encoding;
            DrawTextInBox(s.workSurface, 0, 0, width, height, s.cursor, LineLength(s.cursor),
                          encoding);
        }
        s.cursor = SkipLine(s.cursor);
        // Both texts continue at the start of the main text, so the main text loops and an
        // inserted one is shown once.
        if (*s.cursor == 0) s.cursor = TextOf(s.text);
    }
    // Rows to travel before the next line is taken. At line height 20 and speed 3 the count passes
    // 17, 14, 11, 8, 5 and 2 and reaches -1 on the seventh frame, so lines lie 21 rows apart.
    s.countdown = s.backmove != 0 ? s.backmove : s.lineHeight;
}

// Runs after TakeLine, whose fresh countdown and backmove decide the direction and the clearing
// here.
void ScrollWork(ScrollerState& s, int32_t speed, int32_t height) {
    Surface& work = s.workSurface;
    const int32_t lineHeight = s.lineHeight;
    if (s.backmove == 0) {
        if (speed < height) MoveRows(work, speed, 0, height - speed);
        // Clearing once per line is enough. At height 100 and speed 2, rows 98 and 99 are emptied
        // in the frame that takes the line; later moves copy them upwards and leave them empty in
        // place.
        if (s.countdown == lineHeight) FillRows(work, height - speed, speed, kScrollerEmpty);
    } else {
        // The hidden band stays as it is, also when the speed exceeds the visible rows.
        const int32_t visible = height - lineHeight;
        // Runs backwards: the visible rows sink by speed, and those pushed past the last visible
        // row are lost.
        MoveRows(work, 0, speed, visible - speed);
        FillRows(work, 0, std::min(speed, visible), kScrollerEmpty);
    }
}

// Copies whole pixels, fourth byte included, and leaves the output alone where the work pixel is
// empty. The vector loop does this with a mask, four pixels at a time; the plain loop finishes the
// row.
void CopyDrawn(const uint32_t* work, uint32_t* out, int32_t count) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i empty = _mm_set1_epi32(static_cast<int32_t>(kScrollerEmpty));
    for (; i + 4 <= count; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        const __m128i keep = _mm_cmpeq_epi32(w, empty);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_and_si128(keep, o), _mm_andnot_si128(keep, w)));
    }
#endif
    for (; i < count; ++i) {
        if (work[i] != kScrollerEmpty) out[i] = work[i];
    }
}

// Drawn work pixels with each colour byte scaled by level / 64; the output keeps its
// fourth byte.
void CopyFaded(const uint32_t* work, uint32_t* out, int32_t count, uint32_t level) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i empty = _mm_set1_epi32(static_cast<int32_t>(kScrollerEmpty));
    const __m128i alpha = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    const __m128i factor = _mm_set1_epi16(static_cast<int16_t>(level));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(work + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        // Level is at most 64, so a product is at most 255 * 64 = 16320 and fits 16 bits. At level
        // 32 a byte of 200 becomes 6400 >> 6 = 100.
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(w, zero), factor), 6);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(w, zero), factor), 6);
        const __m128i faded = _mm_or_si128(_mm_andnot_si128(alpha, _mm_packus_epi16(lo, hi)),
                                           _mm_and_si128(alpha, o));
        // Tested on the unscaled pixel, as scaling would change the marker value. A drawn pixel at
        // level 0 turns black, not see-through.
        const __m128i keep = _mm_cmpeq_epi32(w, empty);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_and_si128(keep, o), _mm_andnot_si128(keep, faded)));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t w = work[i];
        if (w == kScrollerEmpty) continue;
        const uint32_t b = ((w & 0xFFu) * level) >> 6;
        const uint32_t g = (((w >> 8) & 0xFFu) * level) >> 6;
        const uint32_t r = (((w >> 16) & 0xFFu) * level) >> 6;
        out[i] = (out[i] & 0xFF000000u) | (r << 16) | (g << 8) | b;
    }
}

// Layers go on from back to front: background, slideshow, then text. The output is rebuilt in
// full, so nothing of an earlier draw remains.
void ComposeOutput(Engine& engine, ScrollerState& s, int32_t width, int32_t height) {
    Surface& out = s.outputSurface;
    const Surface& background = engine.backgroundSurface;
    // Summed in 64 bits so that a far-off box position cannot overflow and pass as inside.
    const bool inside = background.HasPixels() && s.x >= 0 && s.y >= 0 &&
                        int64_t{s.x} + width <= background.width &&
                        int64_t{s.y} + height <= background.height;
    // Without a background under the whole box, the rest of the box shows black.
    if (!inside) std::fill(out.pixels.begin(), out.pixels.end(), 0xFF000000u);
    BitBlt(out, 0, 0, width, height, background, s.x, s.y);

    DrawSlideshow(engine, out, SlideshowUse::Backdrop);

    const Surface& work = s.workSurface;
    if (height > 2 * kScrollerFadeRows) {
        for (int32_t row = kScrollerFadeRows; row < height - kScrollerFadeRows; ++row) {
            CopyDrawn(work.Row(row), out.Row(row), width);
        }
    }
    // Boxes too low for both fade zones show the rows that fall inside them.
    for (int32_t k = 0; k < kScrollerFadeRows; ++k) {
        // At height 300 and line height 20 these are rows 216 to 279, with levels 64 down to 1.
        // The loop above already drew some of them at full brightness; the faded copy reads the
        // work surface and replaces those pixels.
        const int32_t bottom = height - s.lineHeight - kScrollerFadeRows + k;
        if (bottom >= 0 && bottom < height) {
            CopyFaded(work.Row(bottom), out.Row(bottom), width,
                      static_cast<uint32_t>(kScrollerFadeRows - k));
        }
        if (k < height) CopyFaded(work.Row(k), out.Row(k), width, static_cast<uint32_t>(k));
    }
}

// Whether a draw shows anything: stepped at least once, the box not refused.
bool Shows(const ScrollerState& s) {
    // The size check matters because ComposeOutput walks the surfaces by the text box, not by
    // their own dimensions.
    return s.text && s.lineHeight > 0 && s.workSurface.HasPixels() &&
           s.workSurface.width == s.textBox.right && s.workSurface.height == s.textBox.bottom;
}

// Where a draw puts the output: the box without its hidden band.
PixelRect BoxOf(const ScrollerState& s) {
    return {s.x, s.y, s.textBox.right, s.textBox.bottom - s.lineHeight};
}

}  // namespace

void StepScroller(Engine& engine) {
    ScrollerState& s = engine.scroller;
    if (!s.text) return;
    // A line height of 0 or less leaves no room for a line: the scroller shows nothing.
    if (s.lineHeight <= 0) return;
    const int32_t width = s.textBox.right;
    const int32_t height = s.textBox.bottom;
    // Surfaces are made on the first step that finds none, and sized for the box including its
    // hidden band.
    if (!s.workSurface.HasPixels()) {
        // Boxes beyond twice the window are refused rather than given two huge surfaces.
        if (width > 2 * kClientWidth || height > 2 * kClientHeight) return;
        s.workSurface = CreateDibSurface(width, height);
        s.outputSurface = CreateDibSurface(width, height);
        // A box without area shows nothing.
        if (!s.workSurface.HasPixels() || !s.outputSurface.HasPixels()) {
            s.workSurface = Surface{};
            s.outputSurface = Surface{};
            return;
        }
        std::fill(s.workSurface.pixels.begin(), s.workSurface.pixels.end(), kScrollerEmpty);
        s.moved = true;
    }
    if (s.cursor == nullptr) s.cursor = TextOf(s.text);

    // A negative speed is taken as 0: the scroller stands still.
    s.countdown = static_cast<int16_t>(s.countdown - std::max<int16_t>(s.speed, 0));
    if (s.countdown <= 0) {
        TakeLine(engine, s, width, height);
        s.moved = true;
    }
    // A tag line's speed counts from the frame that read it.
    const int32_t speed = std::clamp<int32_t>(s.speed, 0, height);
    // The clamped speed keeps the row moves within the surface.
    ScrollWork(s, speed, height);
    // Only ever set here, so several steps between two draws still count as one pending change.
    if (speed > 0) s.moved = true;
    // The slideshow is the backdrop of every scroller frame, and steps with it.
    StepSlideshow(engine, SlideshowUse::Backdrop);
}

void DrawScroller(Engine& engine, Surface& target) {
    ScrollerState& s = engine.scroller;
    if (!Shows(s)) return;
    ComposeOutput(engine, s, s.textBox.right, s.textBox.bottom);
    BitBlt(target, s.x, s.y, s.textBox.right, s.textBox.bottom - s.lineHeight, s.outputSurface, 0,
           0);
}

void DrawScroller(Engine& engine) {
    DrawScroller(engine, engine.backBuffer);
    // Drawing onto another target leaves the flag set, since the back buffer has not received the
    // change yet.
    engine.scroller.moved = false;
}

PixelRect ScrollerShownBox(const Engine& engine) {
    const ScrollerState& s = engine.scroller;
    return Shows(s) ? BoxOf(s) : PixelRect{};
}

bool SlidesUnderScroller(const Engine& engine) {
    const SlideshowState& show = engine.slideshow;
    return show.text && show.backdrop.shown;
}

void RepaintScroller(Engine& engine, const RectList& areas) {
    ScrollerState& s = engine.scroller;
    if (!Shows(s)) return;
    const PixelRect box = BoxOf(s);
    // Checked first, because composing rebuilds the whole box however small the areas are.
    if (!areas.Intersects(box)) return;
    ComposeOutput(engine, s, s.textBox.right, s.textBox.bottom);
    for (const PixelRect& r : areas) {
        PixelRect inside;
        if (!Intersect(r, box, inside)) continue;
        // Output coordinates start at the box corner: for a box at 100, 50 an area at 130, 60 is
        // read from 30, 10.
        BitBlt(engine.backBuffer, inside.x, inside.y, inside.w, inside.h, s.outputSurface,
               inside.x - box.x, inside.y - box.y);
    }
}

bool LoadScrollerText(Engine& engine, const char* name) {
    ScrollerState& s = engine.scroller;
    TextEncoding encoding = TextEncoding::Windows1252;
    // A null name loads nothing, which drops the inserted text and returns false.
    TextBuffer loaded = name != nullptr ? LoadText(engine, name, encoding) : TextBuffer{};
    if (s.insertedText) {
        // The cursor must not be left inside the text released here.
        if (InInsertedText(s, s.cursor)) s.cursor = s.text ? TextOf(s.text) : nullptr;
        s.insertedText.reset();
    }
    if (!loaded) return false;
    s.insertedText = std::move(loaded);
    s.insertedEncoding = encoding;
    // Neither the countdown nor a picture being fed is reset, so the first new line waits until it
    // is due.
    s.cursor = TextOf(s.insertedText);
    return true;
}

}  // namespace kel
