/*
 * Creates pixel surfaces and fills, copies, blends and colour-keys rectangles of them. Each
 * drawing operation first passes its rectangle through ClipSpan, which yields a span inside both
 * surfaces or reports that nothing is left; the row loops then need no bounds checks. Where target
 * and source are the same surface, BitBlt picks a row order that suits the overlap, while
 * AlphaBlend and TransparentBlt work from a temporary copy.
 */
#include "render/surface.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kel {

namespace {

// A rectangle clipped to both surfaces, in coordinates of each.
struct Span {
    int32_t x, y, sx, sy, w, h;
};

// A start before 0 on one surface moves to 0; the start on the other surface and the
// length follow it.
void ClipLow(int64_t& start, int64_t& otherStart, int64_t& length) {
    // With start -3, otherStart 5 and length 10, the result is 0, 8 and 7: the three cells cut off
    // are skipped on the other surface as well.
    if (start >= 0) return;
    otherStart -= start;
    length += start;
    start = 0;
}

// Clips in 64 bits so that extreme script coordinates cannot overflow.
bool ClipSpan(const Surface& target, const Surface& source, int64_t x, int64_t y, int64_t w,
              int64_t h, int64_t sx, int64_t sy, Span& out) {
    if (w <= 0 || h <= 0 || !target.HasPixels() || !source.HasPixels()) return false;
    // The low edges come first, the target's and then the source's. Clipping a source start can
    // only raise the target start, so the first two results stay at 0 or above.
    ClipLow(x, sx, w);
    ClipLow(y, sy, h);
    ClipLow(sx, x, w);
    ClipLow(sy, y, h);
    // A start beyond the far edge makes the remaining length negative, which the test below
    // catches.
    w = std::min({w, int64_t{target.width} - x, int64_t{source.width} - sx});
    h = std::min({h, int64_t{target.height} - y, int64_t{source.height} - sy});
    if (w <= 0 || h <= 0) return false;
    // Everything now lies within the surfaces, so narrowing to 32 bits loses nothing.
    out = {static_cast<int32_t>(x),  static_cast<int32_t>(y), static_cast<int32_t>(sx),
           static_cast<int32_t>(sy), static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return true;
}

// (v + 1 + (v >> 8)) >> 8 equals v / 255 for every v up to 65535, which covers
// s * a + d * (255 - a) + 127.
inline uint32_t Div255(uint32_t v) {
    // At the edges of a step, 254 gives 255 >> 8 = 0 and 255 gives 256 >> 8 = 1. The largest
    // input, 255 * 255 + 127 = 65152, gives 65407 >> 8 = 255.
    return (v + 1 + (v >> 8)) >> 8;
}

// `alpha` must be 0 to 255. The vector loop takes four pixels at a time and the plain loop the
// rest, or the whole row without SSE2; both use the same rounding, so a pixel's result does not
// depend on its column.
void BlendRow(uint32_t* dst, const uint32_t* src, int32_t count, uint32_t alpha) {
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i inv = _mm_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m128i bias = _mm_set1_epi16(127);
    const __m128i one = _mm_set1_epi16(1);
    const __m128i zero = _mm_setzero_si128();
    // Same sum as Div255 in 16-bit lanes. Neither the blend (at most 65152) nor the sum before the
    // last shift (at most 65407) exceeds 65535, and the logical shifts read the lanes as unsigned.
    auto blend = [&](__m128i s, __m128i d) {
        __m128i v =
            _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inv)), bias);
        v = _mm_add_epi16(_mm_add_epi16(v, one), _mm_srli_epi16(v, 8));
        return _mm_srli_epi16(v, 8);
    };
    for (; i + 4 <= count; i += 4) {
        // Unaligned loads, because a span may begin at any column.
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo = blend(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero));
        const __m128i hi = blend(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero));
        // The lanes hold at most 255, so the saturating pack changes no value.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(lo, hi));
    }
#endif
    for (; i < count; ++i) {
        const uint32_t s = src[i];
        const uint32_t d = dst[i];
        uint32_t out = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            const uint32_t sc = (s >> shift) & 0xFFu;
            const uint32_t dc = (d >> shift) & 0xFFu;
            out |= Div255(sc * alpha + dc * (255 - alpha) + 127) << shift;
        }
        dst[i] = out;
    }
}

}  // namespace

Surface CreateDibSurface(int32_t width, int32_t height) {
    Surface s;
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        return s;
    }
    s.width = width;
    s.height = height;
    s.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    return s;
}

void FillRect(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel) {
    Span span;
    // The target serves as its own source at the same coordinates, so the source side of the
    // clipping cuts nothing more.
    if (!ClipSpan(target, target, x, y, w, h, x, y, span)) return;
    for (int32_t row = 0; row < span.h; ++row) {
        uint32_t* d = target.Row(span.y + row) + span.x;
        std::fill(d, d + span.w, pixel);
    }
}

void BitBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
            int32_t sx, int32_t sy) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    const size_t bytes = static_cast<size_t>(span.w) * sizeof(uint32_t);
    if (&target == &source && span.y > span.sy) {
        // Overlap moving down: copy rows bottom-up so no source row is overwritten first.
        for (int32_t row = span.h - 1; row >= 0; --row) {
            std::memmove(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx,
                         bytes);
        }
        return;
    }
    for (int32_t row = 0; row < span.h; ++row) {
        // Top-down order suits separate surfaces and moves up. In a sideways move source and
        // target share a row, which memmove handles.
        std::memmove(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx, bytes);
    }
}

void AlphaBlend(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
                int32_t sx, int32_t sy, uint8_t alpha) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    if (&target == &source) {
        // Blending a surface onto itself: go through a copy of the source rectangle.
        Surface copy = CreateDibSurface(span.w, span.h);
        BitBlt(copy, 0, 0, span.w, span.h, source, span.sx, span.sy);
        // The copy holds just the clipped span, so its origin is 0, 0; being another surface, it
        // also ends the recursion after one level.
        AlphaBlend(target, span.x, span.y, span.w, span.h, copy, 0, 0, alpha);
        return;
    }
    for (int32_t row = 0; row < span.h; ++row) {
        BlendRow(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx, span.w,
                 alpha);
    }
}

void TransparentBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h,
                    const Surface& source, int32_t sx, int32_t sy, uint32_t keyRgb) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    if (&target == &source) {
        // Without the copy, overlapping rectangles would read pixels this call had already
        // written.
        Surface copy = CreateDibSurface(span.w, span.h);
        BitBlt(copy, 0, 0, span.w, span.h, source, span.sx, span.sy);
        TransparentBlt(target, span.x, span.y, span.w, span.h, copy, 0, 0, keyRgb);
        return;
    }
    const uint32_t key = keyRgb & 0x00FFFFFFu;
    for (int32_t row = 0; row < span.h; ++row) {
        uint32_t* d = target.Row(span.y + row) + span.x;
        const uint32_t* s = source.Row(span.sy + row) + span.sx;
        for (int32_t i = 0; i < span.w; ++i) {
            // The comparison ignores the fourth byte, but a copied pixel brings its own along.
            if ((s[i] & 0x00FFFFFFu) != key) d[i] = s[i];
        }
    }
}

}  // namespace kel
