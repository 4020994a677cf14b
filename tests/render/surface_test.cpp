/*
 * Checks creating, copying, blending, keyed copying and filling of surfaces against values worked
 * out in the tests themselves. The clipping and blending tests start from a fresh copy of a base
 * picture for each case, run one operation, and then compare the whole target, so a stray write
 * outside the rectangle fails as surely as a wrong pixel inside it. The overlap test instead runs
 * the same operation from a separate copy and expects equal pixels. Tests share no state, only the
 * helper that makes pictures.
 */
#include "gfx/surface.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>

namespace kel {
namespace {

// Pixels that differ from each other in every channel, so a misplaced copy shows.
Surface Numbered(int32_t w, int32_t h, uint32_t seed) {
    // The multiplier repeats the pixel's index in all four bytes: index 5 gives 0x05050505, then
    // 0x05050506 after the + 1. This keeps every channel distinct only while w * h stays below
    // 256; the largest picture here is 9 x 8. The seed changes the whole picture without making
    // two pixels alike.
    Surface s = CreateDibSurface(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            s.At(x, y) =
                (seed * 0x9E3779B1u) ^ (static_cast<uint32_t>(y * w + x) * 0x01010101u + 1);
        }
    }
    return s;
}

// A side that is zero, negative or above kMaxSurfaceSide must give a surface with no pixels and
// both sides 0, even when the other side was valid. Accepted sizes start with every pixel zero.
TEST(CreateDibSurface, SizesAndLimits) {
    struct Case {
        int32_t w, h;
        bool hasPixels;
    } const cases[] = {
        {1280, 1024, true},
        {1, 1, true},
        {kMaxSurfaceSide, 1, true},
        {0, 10, false},
        {10, 0, false},
        {-5, 10, false},
        {10, INT_MIN, false},
        {kMaxSurfaceSide + 1, 1, false},
        {1, INT_MAX, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const Surface s = CreateDibSurface(c.w, c.h);
        ASSERT_EQ(s.HasPixels(), c.hasPixels);
        if (!c.hasPixels) {
            EXPECT_EQ(s.width, 0);
            EXPECT_EQ(s.height, 0);
            continue;
        }
        EXPECT_EQ(s.width, c.w);
        EXPECT_EQ(s.height, c.h);
        ASSERT_EQ(s.pixels.size(), static_cast<size_t>(c.w) * c.h);
        for (uint32_t p : s.pixels) ASSERT_EQ(p, 0u);
    }
}

TEST(Surface, ByteOrderIsBgra) {
    Surface s = CreateDibSurface(1, 1);
    s.At(0, 0) = PixelFromScriptColour(0x112233, 0x44);
    // Reading through bytes shows the order in memory: on a little-endian machine the pixel
    // 0x44112233 is stored as 33 22 11 44.
    const auto* bytes = reinterpret_cast<const uint8_t*>(s.pixels.data());
    EXPECT_EQ(bytes[0], 0x33);  // blue
    EXPECT_EQ(bytes[1], 0x22);  // green
    EXPECT_EQ(bytes[2], 0x11);  // red
    EXPECT_EQ(bytes[3], 0x44);
    EXPECT_EQ(ColorRefFromScriptColour(0x112233), 0x332211u);
}

// Every pair (source, destination) of channel values, for every alpha, through each path:
// rows of 8-pixel steps (AVX2 where the processor has it), of 4-pixel steps and pixel by
// pixel, and their tails (13 = 8 + 4 + 1).
TEST(AlphaBlend, EveryChannelPairMatchesTheFormula) {
    // Each channel runs through all 65,536 pairs. Blue pairs x with y and green y with x; red
    // pairs x ^ y with 255 - y, and the fourth byte 255 - x with x + y modulo 256. In these last
    // two, fixing one coordinate still lets the other reach all 256 values.
    Surface src = CreateDibSurface(256, 256);
    Surface base = CreateDibSurface(256, 256);
    for (uint32_t y = 0; y < 256; ++y) {
        for (uint32_t x = 0; x < 256; ++x) {
            src.At(x, y) = x | (y << 8) | ((x ^ y) << 16) | ((255 - x) << 24);
            base.At(x, y) = y | (x << 8) | ((255 - y) << 16) | ((x + y) & 0xFF) << 24;
        }
    }
    // Adding 127 before dividing rounds to nearest. With source 1 and destination 0, alpha 128
    // gives 255 / 255 = 1, while alpha 127 gives 254 / 255 = 0. The fourth byte is mixed like the
    // colours.
    auto expected = [](uint32_t s, uint32_t d, uint32_t a) {
        uint32_t out = 0;
        for (int sh = 0; sh < 32; sh += 8) {
            const uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
            out |= ((sc * a + dc * (255 - a) + 127) / 255) << sh;
        }
        return out;
    };
    for (uint32_t alpha = 0; alpha < 256; ++alpha) {
        SCOPED_TRACE("alpha " + std::to_string(alpha));
        // Width 6 is one 4-pixel step and two single pixels; 3 is too short for any step.
        for (int32_t width : {256, 13, 6, 3}) {
            Surface dst = base;
            AlphaBlend(dst, 0, 0, width, 256, src, 0, 0, static_cast<uint8_t>(alpha));
            for (int32_t y = 0; y < 256; ++y) {
                for (int32_t x = 0; x < 256; ++x) {
                    // Columns from width on must keep the base, which catches a step that writes
                    // past the end of its row.
                    const uint32_t want =
                        x < width ? expected(src.At(x, y), base.At(x, y), alpha) : base.At(x, y);
                    ASSERT_EQ(dst.At(x, y), want) << "x " << x << " y " << y << " width " << width;
                }
            }
        }
    }
}

// Each operation against a per-pixel reference: a target pixel changes exactly when it
// lies in the rectangle and its source pixel lies inside the source.
TEST(PixelOperations, ClipToBothSurfaces) {
    // Source and target sizes differ, so each limit is tested apart. For {1, 1, 3, 2, 4, 3} only
    // source pixels (4, 3) and (5, 3) exist, so just (1, 1) and (2, 1) change. For the last
    // rectangle, (2, 2) receives source (0, 0), while FillRect ignores the source offset and fills
    // the whole target.
    struct Rect {
        int32_t x, y, w, h, sx, sy;
    } const rects[] = {
        {0, 0, 6, 4, 0, 0},
        {2, 1, 6, 4, 0, 0},
        {-3, -2, 6, 4, 0, 0},
        {1, 1, 3, 2, 4, 3},
        {0, 0, 6, 4, -2, -1},
        {5, 3, 10, 10, 0, 0},
        {0, 0, 0, 4, 0, 0},
        {0, 0, 4, -1, 0, 0},
        {7, 0, 2, 2, 0, 0},
        {0, 0, 2, 2, 6, 0},
        {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
        {-1, -1, INT_MAX, INT_MAX, INT_MIN, INT_MIN},
        {0, 0, INT_MAX, INT_MAX, -2, -2},
    };
    const Surface source = Numbered(6, 4, 1);
    const Surface base = Numbered(7, 5, 2);
    const uint32_t fill = 0x80FEDCBAu;

    using Op = std::function<void(Surface&, const Rect&)>;
    struct Named {
        const char* name;
        Op op;
        bool usesSource;
    } const ops[] = {
        {"BitBlt",
         [&](Surface& t, const Rect& r) { BitBlt(t, r.x, r.y, r.w, r.h, source, r.sx, r.sy); },
         true},
        {"AlphaBlend255",
         [&](Surface& t, const Rect& r) {
             // At alpha 255 the blend formula returns the source value exactly, so the copy
             // reference applies here too.
             AlphaBlend(t, r.x, r.y, r.w, r.h, source, r.sx, r.sy, 255);
         },
         true},
        {"TransparentBlt",
         [&](Surface& t, const Rect& r) {
             // The key must be a colour absent from the source, or the skipped pixels would differ
             // from the reference.
             TransparentBlt(t, r.x, r.y, r.w, r.h, source, r.sx, r.sy, 0x00FFFFFF);
         },
         true},
        {"FillRect", [&](Surface& t, const Rect& r) { FillRect(t, r.x, r.y, r.w, r.h, fill); },
         false},
    };
    for (const Named& named : ops) {
        for (const Rect& r : rects) {
            SCOPED_TRACE(std::string(named.name) + " at " + std::to_string(r.x) + "," +
                         std::to_string(r.y) + " size " + std::to_string(r.w) + "x" +
                         std::to_string(r.h) + " from " + std::to_string(r.sx) + "," +
                         std::to_string(r.sy));
            Surface target = base;
            named.op(target, r);
            for (int32_t ty = 0; ty < target.height; ++ty) {
                for (int32_t tx = 0; tx < target.width; ++tx) {
                    // 64-bit arithmetic is needed because 0 - INT_MIN does not fit in 32 bits. It
                    // gives 2147483648, which is not below a width of INT_MAX, so the rectangle at
                    // INT_MIN covers nothing.
                    const int64_t i = int64_t{tx} - r.x, j = int64_t{ty} - r.y;
                    bool inside = i >= 0 && j >= 0 && i < r.w && j < r.h;
                    const int64_t sx = r.sx + i, sy = r.sy + j;
                    uint32_t want = base.At(tx, ty);
                    if (named.usesSource) {
                        inside =
                            inside && sx >= 0 && sy >= 0 && sx < source.width && sy < source.height;
                        if (inside)
                            want = source.At(static_cast<int32_t>(sx), static_cast<int32_t>(sy));
                    } else if (inside) {
                        want = fill;
                    }
                    ASSERT_EQ(target.At(tx, ty), want) << "at " << tx << "," << ty;
                }
            }
        }
    }
}

TEST(PixelOperations, EmptySurfacesDrawNothing) {
    Surface none;
    Surface target = Numbered(4, 4, 3);
    const Surface before = target;
    BitBlt(target, 0, 0, 4, 4, none, 0, 0);
    AlphaBlend(target, 0, 0, 4, 4, none, 0, 0, 128);
    TransparentBlt(target, 0, 0, 4, 4, none, 0, 0, 0);
    EXPECT_EQ(target.pixels, before.pixels);
    // An empty surface as the target must stay empty rather than be given pixels.
    BitBlt(none, 0, 0, 4, 4, target, 0, 0);
    FillRect(none, 0, 0, 4, 4, 1);
    EXPECT_FALSE(none.HasPixels());
}

TEST(TransparentBlt, SkipsKeyRgbWhateverTheFourthByte) {
    Surface source = CreateDibSurface(4, 1);
    // A script key of 0x0000FF is pure blue: bytes B=255, G=0, R=0.
    const uint32_t blue = PixelFromScriptColour(0x0000FF);
    source.At(0, 0) = blue;
    source.At(1, 0) = blue | 0xFF000000u;
    source.At(2, 0) = PixelFromScriptColour(0xFF0000, 0xFF);  // red, kept
    source.At(3, 0) = PixelFromScriptColour(0x0000FE);        // nearly blue, kept
    Surface target = CreateDibSurface(4, 1);
    FillRect(target, 0, 0, 4, 1, 0x11223344u);
    // The key's fourth byte is 0x7F and pixel 1 has 0xFF there, so comparing all 32 bits would
    // wrongly copy that pixel.
    TransparentBlt(target, 0, 0, 4, 1, source, 0, 0, PixelFromScriptColour(0x0000FF, 0x7F));
    EXPECT_EQ(target.At(0, 0), 0x11223344u);
    EXPECT_EQ(target.At(1, 0), 0x11223344u);
    // Kept pixels arrive whole, fourth byte included.
    EXPECT_EQ(target.At(2, 0), source.At(2, 0));
    EXPECT_EQ(target.At(3, 0), source.At(3, 0));
}

// Moves inside one surface behave as if the source were copied first.
TEST(PixelOperations, SameSurfaceOverlap) {
    // The directions matter because a plain forward copy fails for some of them: moving by {2, 0},
    // it would overwrite (4, 2) before reading it for (6, 2). The move {0, -3} also pushes the top
    // row off the surface, so clipping and overlap meet.
    struct Move {
        int32_t dx, dy;
    } const moves[] = {{1, 1}, {-1, -1}, {2, 0}, {-2, 0}, {0, 3}, {0, -3}, {1, -2}};
    for (const Move& m : moves) {
        SCOPED_TRACE(std::to_string(m.dx) + "," + std::to_string(m.dy));
        const Surface original = Numbered(9, 8, 4);
        for (int kind = 0; kind < 3; ++kind) {
            Surface moved = original;
            Surface expected = original;
            // The expected result reads from this separate copy, which no write touches.
            const Surface copy = original;
            if (kind == 0) {
                BitBlt(moved, 2 + m.dx, 2 + m.dy, 5, 4, moved, 2, 2);
                BitBlt(expected, 2 + m.dx, 2 + m.dy, 5, 4, copy, 2, 2);
            } else if (kind == 1) {
                // Alpha 100 mixes old and new values, so a pixel read after being written would be
                // blended twice.
                AlphaBlend(moved, 2 + m.dx, 2 + m.dy, 5, 4, moved, 2, 2, 100);
                AlphaBlend(expected, 2 + m.dx, 2 + m.dy, 5, 4, copy, 2, 2, 100);
            } else {
                // The key is the colour of one pixel inside the moved rectangle. For {1, 1} that
                // leaves (4, 4) with its old value.
                TransparentBlt(moved, 2 + m.dx, 2 + m.dy, 5, 4, moved, 2, 2, original.At(3, 3));
                TransparentBlt(expected, 2 + m.dx, 2 + m.dy, 5, 4, copy, 2, 2, original.At(3, 3));
            }
            EXPECT_EQ(moved.pixels, expected.pixels) << "kind " << kind;
        }
    }
}

}  // namespace
}  // namespace kel
