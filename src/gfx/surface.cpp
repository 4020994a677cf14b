/*
 * Pixel operations on 32-bit surfaces: filling, copying, blending and keyed copying, plus the
 * bookkeeping of what was written. The drawing calls take the same path: ClipSpan cuts the request
 * to a Span valid on both surfaces, MarkDamage records it, then a loop over rows writes the
 * pixels. The record has two independent readers. RepaintFrom uses a bitmask per row to copy just
 * the spans that changed on either side and then clears the masks of both surfaces, while
 * TakeChanges hands out and empties a short list of rectangles. Clearing one record leaves the
 * other as it was.
 */
#include "gfx/surface.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kel {

namespace {

// A rectangle clipped to both surfaces, in coordinates of each.
struct Span {
    // (x, y) is on the target and (sx, sy) on the source. Once ClipSpan has returned true, w and h
    // are positive and both rectangles lie inside their surfaces, so the row loops index without
    // further checks.
    int32_t x, y, sx, sy, w, h;
};

// A start before 0 on one surface moves to 0; the start on the other surface and the
// length follow it.
void ClipLow(int64_t& start, int64_t& otherStart, int64_t& length) {
    // With start = -5, otherStart = 10 and length = 20 the result is 0, 15 and 15. The length may
    // become zero or negative here; ClipSpan tests for that afterwards.
    if (start >= 0) return;
    otherStart -= start;
    length += start;
    start = 0;
}

// Clips in 64 bits so that extreme script coordinates cannot overflow.
bool ClipSpan(const Surface& target, const Surface& source, int64_t x, int64_t y, int64_t w,
              int64_t h, int64_t sx, int64_t sy, Span& out) {
    if (w <= 0 || h <= 0 || !target.HasPixels() || !source.HasPixels()) return false;
    // Each axis is cut twice, once for a negative target start and once for a negative source
    // start. The second cut can only raise x or y, so a start already brought to 0 stays valid.
    // The far edges come after, because they depend on the final starts.
    ClipLow(x, sx, w);
    ClipLow(y, sy, h);
    ClipLow(sx, x, w);
    ClipLow(sy, y, h);
    w = std::min({w, int64_t{target.width} - x, int64_t{source.width} - sx});
    h = std::min({h, int64_t{target.height} - y, int64_t{source.height} - sy});
    if (w <= 0 || h <= 0) return false;
    // The target's own clip rectangle is applied last. The source start moves by as much as the
    // target's left and top edges do, so each remaining pixel still comes from the source pixel it
    // was paired with.
    if (target.clipped) {
        const PixelRect& c = target.clip;
        const int64_t left = std::max<int64_t>(x, c.x);
        const int64_t top = std::max<int64_t>(y, c.y);
        const int64_t right = std::min<int64_t>(x + w, int64_t{c.x} + c.w);
        const int64_t bottom = std::min<int64_t>(y + h, int64_t{c.y} + c.h);
        if (left >= right || top >= bottom) return false;
        sx += left - x;
        sy += top - y;
        x = left;
        y = top;
        w = right - left;
        h = bottom - top;
    }
    // Narrowing is lossless here: the values now lie within surfaces whose sides are int32_t.
    out = {static_cast<int32_t>(x),  static_cast<int32_t>(y), static_cast<int32_t>(sx),
           static_cast<int32_t>(sy), static_cast<int32_t>(w), static_cast<int32_t>(h)};
    return true;
}

// (v + 1 + (v >> 8)) >> 8 equals v / 255 for every v up to 65535, which covers
// s * a + d * (255 - a) + 127.
inline uint32_t Div255(uint32_t v) {
    // For example v = 254 gives 255 >> 8 = 0 and v = 255 gives 256 >> 8 = 1. The largest sum
    // BlendRow passes is 255 * 255 + 127 = 65152.
    return (v + 1 + (v >> 8)) >> 8;
}

#if defined(__x86_64__)
// Eight channels widened to 16 bits: (s * a + d * (255 - a) + 127) / 255 as the high half
// of (v + 1) * 257, exact for every v below 65535.
inline __m128i BlendLanes(__m128i s, __m128i d, __m128i a, __m128i inv) {
    // The weights add up to 255, so the sum is at most 65025 + 128 = 65153 and fits an unsigned
    // 16-bit lane. The 128 is the rounding 127 plus the 1 of (v + 1).
    const __m128i v = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(s, a), _mm_mullo_epi16(d, inv)),
                                    _mm_set1_epi16(128));
    return _mm_mulhi_epu16(v, _mm_set1_epi16(257));
}

// The same over sixteen channels, for processors that have AVX2.
__attribute__((target("avx2"))) inline __m256i BlendLanesAvx2(__m256i s, __m256i d, __m256i a,
                                                              __m256i inv) {
    const __m256i v =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(s, a), _mm256_mullo_epi16(d, inv)),
                         _mm256_set1_epi16(128));
    return _mm256_mulhi_epu16(v, _mm256_set1_epi16(257));
}

// Returns the pixels done.
__attribute__((target("avx2"))) int32_t BlendRowAvx2(uint32_t* dst, const uint32_t* src,
                                                     int32_t count, uint32_t alpha) {
    const __m256i a = _mm256_set1_epi16(static_cast<int16_t>(alpha));
    const __m256i inv = _mm256_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m256i zero = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + i));
        // Unpacking and packing both work within 128-bit halves, so the order holds.
        const __m256i lo =
            BlendLanesAvx2(_mm256_unpacklo_epi8(s, zero), _mm256_unpacklo_epi8(d, zero), a, inv);
        const __m256i hi =
            BlendLanesAvx2(_mm256_unpackhi_epi8(s, zero), _mm256_unpackhi_epi8(d, zero), a, inv);
        // The blended lanes are at most 255, so the saturating pack changes no value.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi16(lo, hi));
    }
    return i;
}
#endif

// Works in falling step sizes: eight pixels with AVX2 where the processor has it, four with SSE2,
// then one at a time. A row of 15 pixels goes as 8 + 4 + 3. All three paths must round alike, or a
// pixel's result would depend on its place in the row. alpha must be 0 to 255; 255 yields the
// source and 0 leaves the target as it was.
void BlendRow(uint32_t* dst, const uint32_t* src, int32_t count, uint32_t alpha) {
    int32_t i = 0;
#if defined(__x86_64__)
    // The processor is asked once, at the first call, and the answer is kept.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) i = BlendRowAvx2(dst, src, count, alpha);
    const __m128i a = _mm_set1_epi16(static_cast<int16_t>(alpha));
    const __m128i inv = _mm_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 4 <= count; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
        const __m128i lo =
            BlendLanes(_mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(d, zero), a, inv);
        const __m128i hi =
            BlendLanes(_mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(d, zero), a, inv);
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

// Bits of the spans that pixels [x, x + w) of a row fall in; w > 0.
uint32_t SpanBits(const SurfaceDamage& damage, int32_t x, int32_t w) {
    // With spanShift 6, x = 100 and w = 60, the first span is 1 and the last is 159 >> 6 = 2, so
    // the result is 7 & ~1 = 6, bits 1 and 2.
    const uint32_t first = static_cast<uint32_t>(x) >> damage.spanShift;
    const uint32_t last = static_cast<uint32_t>(x + w - 1) >> damage.spanShift;
    return ((2u << last) - 1) & ~((1u << first) - 1);  // 2u << 31 wraps to 0: all bits
}

// Nothing written from now on.
void ClearDamage(Surface& surface) {
    SurfaceDamage& damage = surface.damage;
    damage.all = false;
    // Spans start at 64 pixels and double until the width fits the 32 bits of a row's mask. A
    // width of 2047 keeps shift 6, 2048 takes shift 7 and 8192 takes shift 9. The rectangles kept
    // for TakeChanges are not touched.
    damage.spanShift = 6;
    while ((int64_t{surface.width} >> damage.spanShift) >= 32) ++damage.spanShift;
    damage.rows.assign(static_cast<size_t>(surface.height), 0u);
}

// Needs two different surfaces, since memcpy does not allow overlap; RepaintFrom sends a surface
// copied onto itself to BitBlt instead.
int64_t CopyRows(Surface& target, const Span& span, const Surface& source) {
    const size_t bytes = static_cast<size_t>(span.w) * sizeof(uint32_t);
    for (int32_t row = 0; row < span.h; ++row) {
        std::memcpy(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx, bytes);
    }
    return int64_t{span.w} * span.h;
}

// Copies, row by row, the target spans that either surface marked since the last repaint;
// `box` grows around what was copied.
int64_t CopyDamagedSpans(Surface& target, const Span& span, const Surface& source, PixelRect& box) {
    const SurfaceDamage& own = target.damage;
    const SurfaceDamage& from = source.damage;
    const int32_t shift = own.spanShift;
    const auto firstSpan = static_cast<uint32_t>(span.x) >> shift;
    const auto lastSpan = static_cast<uint32_t>(span.x + span.w - 1) >> shift;
    // These masks drop writes outside the repainted rectangle, which the copy does not concern.
    const uint32_t inside = SpanBits(own, span.x, span.w);
    const uint32_t sourceInside = SpanBits(from, span.sx, span.w);
    // The source spans under each target span: the same for every row.
    uint32_t under[32] = {};
    // The source may have another span width or start, so its bits cannot be used as target bits.
    // With 64-pixel spans on both, span.x = 0 and span.sx = 32, target span 0 reads source pixels
    // 32 to 95, which are source spans 0 and 1, so under[0] = 3.
    for (uint32_t t = firstSpan; t <= lastSpan; ++t) {
        const int32_t left = std::max(static_cast<int32_t>(t << shift), span.x);
        const int32_t right = std::min(static_cast<int32_t>((t + 1) << shift), span.x + span.w);
        under[t] = SpanBits(from, left - span.x + span.sx, right - left);
    }
    int64_t copied = 0;
    for (int32_t row = 0; row < span.h; ++row) {
        // Spans the target itself wrote count too: they were drawn over and must get the source's
        // pixels back.
        uint32_t dirty = own.rows[span.y + row] & inside;
        if (const uint32_t theirs = from.rows[span.sy + row] & sourceInside) {
            for (uint32_t t = firstSpan; t <= lastSpan; ++t) {
                if (theirs & under[t]) dirty |= 1u << t;
            }
        }
        if (dirty == 0) continue;
        uint32_t* dst = target.Row(span.y + row);
        const uint32_t* src = source.Row(span.sy + row);
        while (dirty != 0) {  // one copy per run of neighbouring dirty spans
            // For dirty = 6, first is 1, rest has its lowest one at bit 2 and end is 3, so spans 1
            // and 2 go in one copy. rest is 0 when the run reaches bit 31; __builtin_ctz is
            // undefined for 0, hence the separate 32.
            const auto first = static_cast<uint32_t>(__builtin_ctz(dirty));
            const uint32_t rest = ~dirty >> first;  // ones from the first clean span on
            const uint32_t end =
                rest == 0 ? 32 : first + static_cast<uint32_t>(__builtin_ctz(rest));
            // Spans at the edges may stick out of the rectangle, so both ends are cut back to it.
            const int32_t left = std::max(static_cast<int32_t>(first << shift), span.x);
            const auto right =
                static_cast<int32_t>(std::min(int64_t{end} << shift, int64_t{span.x} + span.w));
            std::memcpy(dst + left, src + (left - span.x + span.sx),
                        static_cast<size_t>(right - left) * sizeof(uint32_t));
            copied += right - left;
            box = Union(box, PixelRect{left, span.y + row, right - left, 1});
            // Drops the run just copied. Shifting a 32-bit value by 32 is undefined, so a run
            // ending at bit 31 clears the mask directly.
            dirty &= end >= 32 ? 0u : ~0u << end;
        }
    }
    return copied;
}

}  // namespace

// Far edges are exclusive, so rectangles that merely touch do not intersect. They are summed in 64
// bits to avoid overflow. `out` is written only when the result is true.
bool Intersect(const PixelRect& a, const PixelRect& b, PixelRect& out) {
    const int64_t left = std::max(a.x, b.x);
    const int64_t top = std::max(a.y, b.y);
    const int64_t right = std::min(int64_t{a.x} + a.w, int64_t{b.x} + b.w);
    const int64_t bottom = std::min(int64_t{a.y} + a.h, int64_t{b.y} + b.h);
    if (a.Empty() || b.Empty() || left >= right || top >= bottom) return false;
    out = {static_cast<int32_t>(left), static_cast<int32_t>(top),
           static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)};
    return true;
}

// The smallest rectangle around both. An empty one adds nothing, which lets a default PixelRect
// start an accumulation, as `box` does in RepaintFrom. The edges are summed in 32 bits, so x + w
// and y + h must fit an int32_t.
PixelRect Union(const PixelRect& a, const PixelRect& b) {
    if (a.Empty()) return b;
    if (b.Empty()) return a;
    const int32_t left = std::min(a.x, b.x);
    const int32_t top = std::min(a.y, b.y);
    const int32_t right = std::max(a.x + a.w, b.x + b.w);
    const int32_t bottom = std::max(a.y + a.h, b.y + b.h);
    return {left, top, right - left, bottom - top};
}

namespace {

int64_t Area(const PixelRect& r) {
    return int64_t{r.w} * r.h;
}

// Equal rectangles contain each other, so adding the same rectangle twice to a RectList stores it
// once.
bool Contains(const PixelRect& outer, const PixelRect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.w <= outer.x + outer.w &&
           inner.y + inner.h <= outer.y + outer.h;
}

}  // namespace

void RectList::Add(const PixelRect& rect) {
    if (rect.Empty()) return;
    PixelRect merged = rect;
    for (int32_t i = 0; i < count;) {
        // Returning here loses nothing even if `merged` has already absorbed entries: it covers
        // them, and rects[i] covers it.
        if (Contains(rects[i], merged)) return;
        PixelRect overlap;
        // Overlapping neighbours become one, so the list stays short and disjoint enough.
        if (Contains(merged, rects[i]) || Intersect(rects[i], merged, overlap)) {
            merged = Union(merged, rects[i]);
            // The last entry fills the gap, so the list keeps no order. The scan restarts because
            // the grown rectangle may now reach entries already passed: adding x 5 to 35 to the
            // entries 0 to 10 and 30 to 40 (same rows) ends as the single rectangle 0 to 40.
            rects[i] = rects[--count];
            i = 0;
            continue;
        }
        ++i;
    }
    if (count < kCapacity) {
        rects[count++] = merged;
        return;
    }
    // Full: join the new one with the rectangle it adds the least area to.
    int32_t best = 0;
    // On equal growth the earliest entry wins.
    int64_t bestGrowth = INT64_MAX;
    for (int32_t i = 0; i < count; ++i) {
        const int64_t growth = Area(Union(rects[i], merged)) - Area(rects[i]);
        if (growth < bestGrowth) {
            bestGrowth = growth;
            best = i;
        }
    }
    merged = Union(rects[best], merged);
    // Taking the chosen entry out first leaves room for one, so the nested Add cannot find the
    // list full again. It is called rather than storing directly because the joined rectangle may
    // overlap further entries.
    rects[best] = rects[--count];
    Add(merged);
}

void RectList::Add(const RectList& other) {
    for (const PixelRect& r : other) Add(r);
}

bool RectList::Intersects(const PixelRect& rect) const {
    PixelRect overlap;
    for (const PixelRect& r : *this) {
        if (Intersect(r, rect, overlap)) return true;
    }
    return false;
}

// When this returns true, `out` is no complete list, because MarkDamage adds no rectangles while
// changedAll is set. The row masks stay, so asking here does not disturb the next RepaintFrom.
bool TakeChanges(Surface& surface, RectList& out) {
    SurfaceDamage& damage = surface.damage;
    out = damage.changed;
    const bool all = damage.changedAll;
    damage.changed.Clear();
    damage.changedAll = false;
    return all;
}

// Feeds both records, each with its own "everything" flag that makes finer entries pointless. The
// rectangle is cut to the surface, not to its `clip`; the edges are computed in 64 bits so that x
// + w cannot overflow.
void MarkDamage(Surface& surface, int32_t x, int32_t y, int32_t w, int32_t h) {
    SurfaceDamage& damage = surface.damage;
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + w, surface.width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + h, surface.height);
    if (left >= right || top >= bottom) return;
    if (!damage.changedAll) {
        damage.changed.Add(PixelRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                                     static_cast<int32_t>(right - left),
                                     static_cast<int32_t>(bottom - top)});
    }
    if (damage.all) return;
    if (damage.rows.size() != static_cast<size_t>(surface.height)) {
        damage.Reset();  // resized behind our back: nothing is known
        return;
    }
    const uint32_t bits =
        SpanBits(damage, static_cast<int32_t>(left), static_cast<int32_t>(right - left));
    for (int64_t row = top; row < bottom; ++row) damage.rows[static_cast<size_t>(row)] |= bits;
}

int64_t RepaintFrom(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, Surface& source,
                    int32_t sx, int32_t sy) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return 0;
    // A clipped repaint leaves the rest as it was: what is known about either side holds.
    if (&target == &source || target.clipped) {
        BitBlt(target, x, y, w, h, source, sx, sy);
        return int64_t{span.w} * span.h;
    }
    const SurfaceDamage& last = target.damage;
    // A partial copy is right only if the target held exactly this source rectangle at this place
    // after the last repaint. Both masks must therefore be valid, and the source and all six
    // clipped coordinates unchanged; a shift by one pixel already leads to a full copy.
    const bool known = !last.all && !source.damage.all && last.repaintedFrom == &source &&
                       last.rows.size() == static_cast<size_t>(target.height) &&
                       source.damage.rows.size() == static_cast<size_t>(source.height) &&
                       last.x == span.x && last.y == span.y && last.sx == span.sx &&
                       last.sy == span.sy && last.w == span.w && last.h == span.h;
    // Stays empty when no span was dirty, and MarkDamage then records nothing.
    PixelRect box;
    const int64_t copied =
        known ? CopyDamagedSpans(target, span, source, box) : CopyRows(target, span, source);
    if (!known) box = {span.x, span.y, span.w, span.h};
    // What the copy restored is a change like any other write, for TakeChanges.
    MarkDamage(target, box.x, box.y, box.w, box.h);
#if !defined(NDEBUG)
    // A write that bypassed the operations here without MarkDamage would leave stale pixels.
    for (int32_t row = 0; row < span.h; ++row) {
        if (std::memcmp(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx,
                        static_cast<size_t>(span.w) * sizeof(uint32_t)) != 0) {
            std::fprintf(stderr, "RepaintFrom: row %d differs from its source after the repaint\n",
                         span.y + row);
            std::abort();
        }
    }
#endif
    // Must follow the MarkDamage above, which also sets row bits in the target; left standing,
    // they would make the next repaint copy the same spans again. The rectangle it added for
    // TakeChanges survives.
    ClearDamage(target);
    ClearDamage(source);
    SurfaceDamage& now = target.damage;
    // Kept for comparison with the next call's source; nothing is read through it.
    now.repaintedFrom = &source;
    now.x = span.x;
    now.y = span.y;
    now.sx = span.sx;
    now.sy = span.sy;
    now.w = span.w;
    now.h = span.h;
    return copied;
}

Surface CreateDibSurface(int32_t width, int32_t height) {
    Surface s;
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        return s;
    }
    s.width = width;
    s.height = height;
    // The sides are widened before multiplying. At the largest size this is 8192 * 8192 pixels of
    // four bytes, 256 MiB.
    s.pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
    return s;
}

void FillRect(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t pixel) {
    Span span;
    // The target stands in as its own source with the same start, so both pairs of coordinates
    // move together and only the target's bounds and clip matter.
    if (!ClipSpan(target, target, x, y, w, h, x, y, span)) return;
    MarkDamage(target, span.x, span.y, span.w, span.h);
    for (int32_t row = 0; row < span.h; ++row) {
        uint32_t* d = target.Row(span.y + row) + span.x;
        std::fill(d, d + span.w, pixel);
    }
}

void BitBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
            int32_t sx, int32_t sy) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    MarkDamage(target, span.x, span.y, span.w, span.h);
    const size_t bytes = static_cast<size_t>(span.w) * sizeof(uint32_t);
    if (&target == &source && span.y > span.sy) {
        // Overlap moving down: copy rows bottom-up so no source row is overwritten first.
        for (int32_t row = span.h - 1; row >= 0; --row) {
            std::memmove(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx,
                         bytes);
        }
        return;
    }
    // When the copy moves up, top-down order reads each source row before it is overwritten. When
    // it stays on the same rows, memmove handles the overlap within each row.
    for (int32_t row = 0; row < span.h; ++row) {
        std::memmove(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx, bytes);
    }
}

void AlphaBlend(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h, const Surface& source,
                int32_t sx, int32_t sy, uint8_t alpha) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    // BlendRow writes in place, so with overlapping rectangles later pixels would otherwise read
    // values already blended.
    if (&target == &source) {
        // Blending a surface onto itself: go through a copy of the source rectangle.
        Surface copy = CreateDibSurface(span.w, span.h);
        // The copy has exactly the clipped size, so its source start becomes (0, 0). The nested
        // call sees two different surfaces and does not come here again.
        BitBlt(copy, 0, 0, span.w, span.h, source, span.sx, span.sy);
        AlphaBlend(target, span.x, span.y, span.w, span.h, copy, 0, 0, alpha);
        return;
    }
    MarkDamage(target, span.x, span.y, span.w, span.h);
    for (int32_t row = 0; row < span.h; ++row) {
        BlendRow(target.Row(span.y + row) + span.x, source.Row(span.sy + row) + span.sx, span.w,
                 alpha);
    }
}

void TransparentBlt(Surface& target, int32_t x, int32_t y, int32_t w, int32_t h,
                    const Surface& source, int32_t sx, int32_t sy, uint32_t keyRgb) {
    Span span;
    if (!ClipSpan(target, source, x, y, w, h, sx, sy, span)) return;
    // As in AlphaBlend, overlapping rectangles need the source pixels as they were before the
    // first write.
    if (&target == &source) {
        Surface copy = CreateDibSurface(span.w, span.h);
        BitBlt(copy, 0, 0, span.w, span.h, source, span.sx, span.sy);
        TransparentBlt(target, span.x, span.y, span.w, span.h, copy, 0, 0, keyRgb);
        return;
    }
    // Marks the whole rectangle, including pixels the key will skip; marking too much costs a
    // larger copy later but leaves nothing stale.
    MarkDamage(target, span.x, span.y, span.w, span.h);
    const uint32_t key = keyRgb & 0x00FFFFFFu;
    for (int32_t row = 0; row < span.h; ++row) {
        uint32_t* d = target.Row(span.y + row) + span.x;
        const uint32_t* s = source.Row(span.sy + row) + span.sx;
        for (int32_t i = 0; i < span.w; ++i) {
            // A pixel that passes is copied whole, its fourth byte included.
            if ((s[i] & 0x00FFFFFFu) != key) d[i] = s[i];
        }
    }
}

void DrawBitmapAlpha(Surface& target, int32_t x, int32_t y, const Surface& bitmap, int32_t sx,
                     int32_t sy, int32_t w, int32_t h, int32_t alpha) {
    // Narrowing to 16 bits comes before the comparison: 300 copies, while 40000 becomes -25536 and
    // blends with its low byte, 64. In the same way -8 blends with 248.
    const auto level = static_cast<int16_t>(alpha);
    if (level >= kFadeOpaque) {
        BitBlt(target, x, y, w, h, bitmap, sx, sy);
    } else {
        AlphaBlend(target, x, y, w, h, bitmap, sx, sy, static_cast<uint8_t>(level & 0xFF));
    }
}

}  // namespace kel
