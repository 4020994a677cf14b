// 32-bit pixel surfaces and the pixel operations every drawing layer uses.
//
// Memory layout is that of a top-down DIB: rows from the top, each pixel the bytes
// B, G, R, A, i.e. the uint32_t 0xAARRGGBB on little-endian. Whole surfaces of equal
// size can therefore be moved with one memcpy. Every operation clips to both surfaces;
// rectangles that fall outside, or have no area, draw nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel {

struct Font;       // text.h
struct FontTable;  // text.h

struct Surface;

// A rectangle of a surface: x, y, width, height.
struct PixelRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool Empty() const { return w <= 0 || h <= 0; }
};

bool Intersect(const PixelRect& a, const PixelRect& b, PixelRect& out);
PixelRect Union(const PixelRect& a, const PixelRect& b);

// A few rectangles that together cover what they were given; when more arrive than fit,
// two are joined into the rectangle around both, so the list only ever grows coarser.
struct RectList {
    static constexpr int kCapacity = 16;
    PixelRect rects[kCapacity];
    int32_t count = 0;

    void Add(const PixelRect& rect);
    void Add(const RectList& other);
    void Clear() { count = 0; }
    bool Empty() const { return count == 0; }
    bool Intersects(const PixelRect& rect) const;
    const PixelRect* begin() const { return rects; }
    const PixelRect* end() const { return rects + count; }
};

// The parts of a surface written since RepaintFrom last copied into or out of it, so that
// a surface repainted again and again from another (the page from the background) copies
// only what either side changed. Rows are cut into at most 32 spans of 1 << spanShift
// pixels. A new surface, a copy and a surface moved in count as written everywhere: what
// another surface was repainted from belongs to the original.
struct SurfaceDamage {
    SurfaceDamage() = default;
    SurfaceDamage(const SurfaceDamage&) {}
    SurfaceDamage& operator=(const SurfaceDamage&) {
        Reset();
        return *this;
    }
    SurfaceDamage(SurfaceDamage&&) noexcept {}
    SurfaceDamage& operator=(SurfaceDamage&& other) noexcept {
        if (this != &other) Reset();
        return *this;
    }
    void Reset() {
        all = true;
        rows.clear();
        repaintedFrom = nullptr;
        changedAll = true;
        changed.Clear();
    }

    bool all = true;
    uint8_t spanShift = 0;
    std::vector<uint32_t> rows;  // bit s of rows[y]: span s of row y was written
    // What this surface was last repainted from, and the rectangle, clipped.
    const Surface* repaintedFrom = nullptr;
    int32_t x = 0, y = 0, sx = 0, sy = 0, w = 0, h = 0;
    // Written since TakeChanges last asked, apart from the spans above: the frame
    // composition reads it to redraw and present only what changed.
    bool changedAll = true;
    RectList changed;
};

// The font a surface draws text with (text.h). A selection whose face only the system's
// fonts can give is looked up at the surface's first measure or draw: opening them is
// slow, and a page's first selection is often replaced before anything is drawn.
struct FontSelection {
    const Font* font = nullptr;    // none draws no text
    FontTable* waiting = nullptr;  // the table of a selection not yet looked up
    int32_t waitingSlot = 0;
    uint32_t registeredThen = 0;  // faces registered when that selection was made
};

// Where the y of a text output call lies: the top of the character cell or its baseline.
enum class TextAlign : uint8_t { Top, Baseline };

struct Surface {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height, 0xAARRGGBB

    // Drawing state that a GDI context would carry between calls. The font is read
    // through CurrentFont, which may complete the selection (hence mutable).
    mutable FontSelection font;
    uint32_t textColour = 0;  // 0xRRGGBB
    TextAlign textAlign = TextAlign::Top;
    // While `clipped`, every operation below and text output write only inside `clip`;
    // RepaintFrom is then a plain BitBlt.
    bool clipped = false;
    PixelRect clip;

    SurfaceDamage damage;  // kept by every operation below and by text output

    bool HasPixels() const { return !pixels.empty(); }
    uint32_t* Row(int32_t y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const uint32_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    uint32_t& At(int32_t x, int32_t y) { return Row(y)[x]; }
    uint32_t At(int32_t x, int32_t y) const { return Row(y)[x]; }
};

// Largest side a surface may have; anything bigger (or not positive) gives a surface
// without pixels, so a script's wild page size cannot exhaust memory.
inline constexpr int32_t kMaxSurfaceSide = 8192;

// A zero-filled surface of the given size, or one without pixels when the size is
// not positive or exceeds kMaxSurfaceSide.
Surface CreateDibSurface(int32_t width, int32_t height);

// Script colours are 0xRRGGBB; in our layout that already is the pixel's RGB.
constexpr uint32_t PixelFromScriptColour(uint32_t rrggbb, uint8_t alpha = 0) {
    return (rrggbb & 0x00FFFFFFu) | (static_cast<uint32_t>(alpha) << 24);
}

// The GDI colour value 0x00BBGGRR of a script colour (red and blue exchanged).
constexpr uint32_t ColorRefFromScriptColour(uint32_t rrggbb) {
    return ((rrggbb & 0xFFu) << 16) | (rrggbb & 0xFF00u) | ((rrggbb >> 16) & 0xFFu);
}

// Fills the rectangle (x, y, w, h) with one pixel value.
void FillRect(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel);

// Copies the rectangle (sx, sy, w, h) of source to (x, y) of target. Target and source
// may be the same surface, with overlapping rectangles.
void BitBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
            int32_t sx, int32_t sy);

// Blends the source rectangle over the target with a constant alpha, every channel
// (the fourth byte too) as (s * alpha + d * (255 - alpha) + 127) / 255.
void AlphaBlend(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
                int32_t sx, int32_t sy, uint8_t alpha);

// Copies the source rectangle except the pixels whose RGB equals keyRgb (0x00RRGGBB,
// the fourth byte is ignored on both sides).
void TransparentBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h,
                    const Surface& source, int32_t sx, int32_t sy, uint32_t keyRgb);

// Records a write to the rectangle (clipped to the surface) that went past the operations
// here, for surfaces that RepaintFrom reads or writes. Writes through pixels, Row or At
// record nothing by themselves.
void MarkDamage(Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h);
// Records a write to the whole surface.
inline void MarkAllDamaged(Surface& surface) {
    surface.damage.Reset();
}

// What was written to the surface since the last call, as rectangles in `out`; true
// when all of it counts as written (a new, copied or moved surface).
bool TakeChanges(Surface& surface, RectList& out);

// BitBlt for a target repainted again and again from the same source: when the previous
// RepaintFrom of target had the same source and rectangles, only the spans that either
// surface has written since are copied. Either way the result is that of BitBlt, and the
// damage of both surfaces starts afresh. A source serves one such target. Returns the
// number of pixels copied.
int64_t RepaintFrom(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, Surface& source,
                    int32_t sx, int32_t sy);

// Fades step by this much per frame; 256 or more is opaque (32 frames).
inline constexpr int32_t kFadeStep = 8;
inline constexpr int32_t kFadeOpaque = 256;

// Draws the rectangle (sx, sy, w, h) of bitmap at (x, y) of target: copied when alpha
// (a signed 16-bit value) is 256 or more, else blended with alpha's low byte.
void DrawBitmapAlpha(Surface& target, int32_t x, int32_t y, const Surface& bitmap, int32_t sx,
                     int32_t sy, int32_t w, int32_t h, int32_t alpha);

}  // namespace kel
