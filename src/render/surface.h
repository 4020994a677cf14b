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

struct Font;  // text.h

// Where the y of a text output call lies: the top of the character cell or its baseline.
enum class TextAlign : uint8_t { Top, Baseline };

struct Surface {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;  // width * height, 0xAARRGGBB

    // Drawing state that a GDI context would carry between calls.
    const Font* font = nullptr;  // selected font; none draws no text
    uint32_t textColour = 0;     // 0xRRGGBB
    TextAlign textAlign = TextAlign::Top;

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

}  // namespace kel
