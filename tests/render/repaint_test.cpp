// RepaintFrom against plain BitBlt: the same writes go to a pair of surfaces repainted
// with RepaintFrom and to a pair repainted with BitBlt, and both must always agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gfx/surface.h"
#include "gfx/text.h"

namespace kel {
namespace {

Surface Noise(int32_t w, int32_t h, std::mt19937& random) {
    Surface s = CreateDibSurface(w, h);
    for (uint32_t& p : s.pixels) p = static_cast<uint32_t>(random());
    return s;
}

FontFileLoader NoFiles() {
    return [](std::string_view) { return std::vector<uint8_t>{}; };
}

// A page and the background it is repainted from, as the layout keeps them.
struct Pair {
    Surface page;
    Surface background;
    Surface other;  // a second source the page is sometimes repainted from
};

struct Repaint {
    int32_t x, y, w, h, sx, sy;
};

TEST(RepaintFrom, AgreesWithBitBltOverRandomWrites) {
    std::mt19937 random(2024);
    FontTable fonts;
    Pair fast, plain;
    const Surface page = Noise(300, 200, random);
    const Surface background = Noise(420, 260, random);
    const Surface other = Noise(300, 200, random);
    for (Pair* p : {&fast, &plain}) {
        p->page = page;
        p->background = background;
        p->other = other;
        for (Surface* s : {&p->page, &p->background}) SelectFont(fonts, *s, 0, NoFiles());
    }
    const Surface picture = Noise(90, 70, random);
    // Mostly the layout's own rectangle; now and then another, or one cut by the edges.
    const Repaint repaints[] = {
        {0, 0, 300, 200, 60, 30}, {0, 0, 300, 200, 60, 30}, {0, 0, 300, 200, 60, 30},
        {0, 0, 300, 200, 61, 30}, {10, 5, 200, 100, 0, 0},  {-20, -10, 400, 300, 200, 100},
    };
    int64_t saved = 0;
    std::vector<uint32_t> taken = fast.page.pixels;  // the page when its changes were last taken
    RectList changes;
    for (int step = 0; step < 600; ++step) {
        const int32_t x = static_cast<int32_t>(random() % 460) - 80;
        const int32_t y = static_cast<int32_t>(random() % 320) - 60;
        const int32_t w = static_cast<int32_t>(random() % 120) + 1;
        const int32_t h = static_cast<int32_t>(random() % 90) + 1;
        const uint32_t value = static_cast<uint32_t>(random());
        const int what = static_cast<int>(random() % 9);
        const bool onPage = random() % 2 == 0;
        for (Pair* p : {&fast, &plain}) {
            Surface& target = onPage ? p->page : p->background;
            switch (what) {
                case 0:
                    FillRect(target, x, y, w, h, value);
                    break;
                case 1:
                    BitBlt(target, x, y, w, h, picture, w % 7, h % 5);
                    break;
                case 2:
                    AlphaBlend(target, x, y, w, h, picture, 3, 4, uint8_t(value));
                    break;
                case 3:
                    TransparentBlt(target, x, y, w, h, picture, 0, 0, picture.At(5, 5));
                    break;
                case 4:
                    SetTextColour(target, value);
                    TextOut(target, x, y, "Repaint");
                    break;
                case 5:
                    SetTextColour(target, value);
                    DrawTextInBox(target, x, y, x + w, y + h, "Boxed text", 10);
                    break;
                case 6:  // a write past the operations, recorded by hand
                    if (x >= 0 && y >= 0 && x < target.width && y < target.height) {
                        target.At(x, y) = value;
                        MarkDamage(target, x, y, 1, 1);
                    }
                    break;
                default: {
                    const Repaint& r = repaints[value % std::size(repaints)];
                    Surface& source = value % 11 == 0 ? p->other : p->background;
                    if (p == &fast) {
                        const int64_t copied =
                            RepaintFrom(p->page, r.x, r.y, r.w, r.h, source, r.sx, r.sy);
                        saved += int64_t{r.w} * r.h - copied;
                    } else {
                        BitBlt(p->page, r.x, r.y, r.w, r.h, source, r.sx, r.sy);
                    }
                    break;
                }
            }
        }
        ASSERT_EQ(fast.page.pixels, plain.page.pixels) << "step " << step << " op " << what;
        ASSERT_EQ(fast.background.pixels, plain.background.pixels) << "step " << step;
        // Every pixel of the page that changed, a repaint's too, lies in what TakeChanges gives.
        if (!TakeChanges(fast.page, changes)) {
            for (int32_t py = 0; py < fast.page.height; ++py) {
                for (int32_t px = 0; px < fast.page.width; ++px) {
                    const size_t i = static_cast<size_t>(py) * fast.page.width + px;
                    if (taken[i] == fast.page.pixels[i]) continue;
                    ASSERT_TRUE(changes.Intersects({px, py, 1, 1}))
                        << "step " << step << " op " << what << " pixel " << px << ", " << py;
                }
            }
        }
        taken = fast.page.pixels;
        if (step % 50 == 0) {
            // A background replaced whole, as a new surface.
            const Surface fresh = Noise(420, 260, random);
            fast.background = fresh;
            plain.background = fresh;
            for (Pair* p : {&fast, &plain}) SelectFont(fonts, p->background, 0, NoFiles());
        }
    }
    EXPECT_GT(saved, 0);  // the repeated repaints did skip clean spans
}

TEST(RepaintFrom, CopiesOnlyWhatEitherSideWrote) {
    std::mt19937 random(7);
    Surface page = CreateDibSurface(1080, 924);
    Surface background = Noise(1280, 1024, random);
    struct Case {
        const char* what;
        bool onPage;
        int32_t x, y, w, h;
        int64_t copied;  // pixels the next repaint copies
    } const cases[] = {
        {"nothing written", true, 0, 0, 0, 0, 0},
        {"one page pixel: its 64-pixel span", true, 10, 10, 1, 1, 64},
        {"page span at the right edge: 1080 = 16 * 64 + 56", true, 1079, 3, 1, 1, 56},
        {"two page spans, three rows", true, 63, 100, 2, 3, 3 * 128},
        {"ending on the first pixel of a span", true, 60, 7, 5, 1, 128},
        {"background span 1 lies under page span 0", false, 100, 50, 1, 1, 64},
        {"background span 2 lies under page spans 0 and 1", false, 150, 60, 40, 1, 128},
        {"background outside the page", false, 5, 5, 20, 20, 0},
        {"background below the page", false, 300, 1000, 50, 20, 0},
    };
    ASSERT_EQ(RepaintFrom(page, 0, 0, 1080, 924, background, 100, 50), 1080 * 924);
    for (const Case& c : cases) {
        if (c.w > 0) FillRect(c.onPage ? page : background, c.x, c.y, c.w, c.h, 0x12345678u);
        EXPECT_EQ(RepaintFrom(page, 0, 0, 1080, 924, background, 100, 50), c.copied) << c.what;
    }
    // A changed rectangle, another source, a replaced or copied surface: all of it again.
    EXPECT_EQ(RepaintFrom(page, 0, 0, 1080, 920, background, 100, 50), 1080 * 920);
    Surface other = Noise(1280, 1024, random);
    EXPECT_EQ(RepaintFrom(page, 0, 0, 1080, 920, other, 100, 50), 1080 * 920);
    EXPECT_EQ(RepaintFrom(page, 0, 0, 1080, 920, other, 100, 50), 0);
    Surface copy = page;
    EXPECT_EQ(RepaintFrom(copy, 0, 0, 1080, 920, other, 100, 50), 1080 * 920);
    other = Noise(1280, 1024, random);
    EXPECT_EQ(RepaintFrom(copy, 0, 0, 1080, 920, other, 100, 50), 1080 * 920);
    EXPECT_EQ(copy.pixels, [&] {
        Surface expected = page;
        BitBlt(expected, 0, 0, 1080, 920, other, 100, 50);
        return expected.pixels;
    }());
    // Text output marks the boxes it inks.
    FontTable fonts;
    SelectFont(fonts, copy, 0, NoFiles());
    TextOut(copy, 200, 300, "ink");
    const int64_t text = RepaintFrom(copy, 0, 0, 1080, 920, other, 100, 50);
    EXPECT_GT(text, 0);
    EXPECT_LE(text, 2 * 64 * 30);
}

}  // namespace
}  // namespace kel
