#include "render/scroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.h"
#include "render/slideshow.h"
#include "script/buttons.h"
#include "script/script.h"

namespace kel {
namespace {

using testing::EffectsFixture;
using testing::MakeBmp;
using testing::Rgb;
using testing::ScrollerFrame;
using testing::SolidBmp;

constexpr int32_t kBoxX = 100;
constexpr int32_t kBoxY = 80;

// SCROLL through the interpreter, with the text stored as "scroll.txt".
void StartScroller(EffectsFixture& f, const std::string& text, int32_t sizex, int32_t sizey,
                   int32_t lineHeight = 26, int32_t speed = 2, int32_t x = kBoxX,
                   int32_t y = kBoxY) {
    f.source.Put("scroll.txt", text);
    const std::string command = "<SCROLL text=scroll.txt x=" + std::to_string(x) +
                                " y=" + std::to_string(y) + " sizex=" + std::to_string(sizex) +
                                " sizey=" + std::to_string(sizey) +
                                " lineheight=" + std::to_string(lineHeight) +
                                " speed=" + std::to_string(speed) + " color=FFFFFF>\n";
    RunScriptText(*f.engine, command.c_str());
}

bool RowDrawn(const Surface& work, int32_t row) {
    for (int32_t x = 0; x < work.width; ++x) {
        if (work.At(x, row) != kScrollerEmpty) return true;
    }
    return false;
}

// First rows of each run of drawn rows of the work surface, from the top.
std::vector<int32_t> BandTops(const Surface& work) {
    std::vector<int32_t> tops;
    bool inBand = false;
    for (int32_t row = 0; row < work.height; ++row) {
        const bool drawn = RowDrawn(work, row);
        if (drawn && !inBand) tops.push_back(row);
        inBand = drawn;
    }
    return tops;
}

void Frames(EffectsFixture& f, int32_t count) {
    for (int32_t i = 0; i < count; ++i) ScrollerFrame(*f.engine);
}

TEST(Scroller, TheFirstFrameTakesTheFirstLineIntoTheHiddenBand) {
    struct Case {
        const char* text;
        bool drawn;
    } const cases[] = {
        {"Hello\nWorld\n", true},
        {"\xC9t\xE9\n", true},  // bytes of 128 and more are printable
        {"\n", false},
        {"\tTabbed\n", false},  // a control byte first: an empty line
    };
    for (const Case& c : cases) {
        EffectsFixture f;
        StartScroller(f, c.text, 300, 200);
        ASSERT_TRUE(f.engine->scroller.text) << c.text;
        ScrollerFrame(*f.engine);
        const ScrollerState& s = f.engine->scroller;
        ASSERT_TRUE(s.workSurface.HasPixels());
        const size_t next = std::string(c.text).find('\n') + 1;
        const size_t expected = c.text[next] == 0 ? 0 : next;  // the last line starts over
        EXPECT_EQ(s.cursor, TextOf(s.text) + expected) << c.text;
        // Drawn into rows H - L .. H - 1, then moved up by the speed.
        bool inBand = false, outside = false;
        for (int32_t row = 0; row < 200; ++row) {
            const bool drawn = RowDrawn(s.workSurface, row);
            if (row >= 200 - 26 - 2 && row < 200 - 2) {
                inBand |= drawn;
            } else {
                outside |= drawn;
            }
        }
        EXPECT_EQ(inBand, c.drawn) << c.text;
        EXPECT_FALSE(outside) << c.text;
        // The hidden band is never shown: the box shows only black.
        for (int32_t row = 0; row < 200 - 26; row += 3) {
            ASSERT_EQ(Rgb(f.engine->backBuffer.At(kBoxX + 150, kBoxY + row)), 0u);
        }
    }
}

TEST(Scroller, LinesFollowEachOtherOneLineHeightApartAndEmptyLinesLeaveGaps) {
    struct Case {
        const char* text;
        int32_t lines;  // line periods from the first X to the second
    } const cases[] = {{"X\nX\n", 1}, {"X\n\nX\n", 2}, {"X\n\n\nX\n", 3}, {"X\n<a>\nX\n", 2}};
    for (const Case& c : cases) {
        EffectsFixture f;
        StartScroller(f, c.text, 200, 300);
        Frames(f, 1 + 13 * c.lines);
        const std::vector<int32_t> tops = BandTops(f.engine->scroller.workSurface);
        ASSERT_EQ(tops.size(), 2u) << c.text;
        EXPECT_EQ(tops[1] - tops[0], 26 * c.lines) << c.text;
    }
}

TEST(Scroller, ASpeedTagDoublesTheRateFromItsOwnFrame) {
    EffectsFixture f;
    StartScroller(f, "<a speed=4>\nX\nX\n", 200, 300);
    ScrollerFrame(*f.engine);  // the tag line: 26 rows to go at 4 per frame
    EXPECT_EQ(f.engine->scroller.speed, 4);
    EXPECT_EQ(f.engine->scroller.countdown, 26);
    Frames(f, 7);  // 26 - 7 * 4 <= 0: the first X
    std::vector<int32_t> tops = BandTops(f.engine->scroller.workSurface);
    ASSERT_EQ(tops.size(), 1u);
    const int32_t first = tops[0];
    ScrollerFrame(*f.engine);
    tops = BandTops(f.engine->scroller.workSurface);
    ASSERT_EQ(tops.size(), 1u);
    EXPECT_EQ(first - tops[0], 4);
    Frames(f, 6);  // the second X, seven frames after the first
    tops = BandTops(f.engine->scroller.workSurface);
    ASSERT_EQ(tops.size(), 2u);
    EXPECT_EQ(tops[1] - tops[0], 28);
}

TEST(Scroller, PicturesAreFedInBandsOfOneLineHeight) {
    struct Case {
        int32_t height;
        int32_t drawnInThirdBand;
    } const cases[] = {{60, 8}, {52, 0}};
    for (const Case& c : cases) {
        EffectsFixture f;
        // Every picture row has its own colour, so a misplaced band shows.
        f.source.Put("pic.bmp", MakeBmp(10, c.height, [](int32_t, int32_t y) {
                         return 0x800000u | static_cast<uint32_t>(y + 1);
                     }));
        constexpr int32_t kW = 100, kH = 200, kL = 26, kS = 2;
        StartScroller(f, "<a image=pic.bmp>\nafter\n", kW, kH, kL, kS);
        const ScrollerState& s = f.engine->scroller;
        for (int32_t band = 0; band < 3; ++band) {
            Frames(f, band == 0 ? 1 : 13);
            // The band went into rows H - L .. H - 1 and moved up by S.
            int32_t drawn = 0;
            for (int32_t i = 0; i < kL - kS; ++i) {
                const int32_t pictureRow = band * kL + i;
                const uint32_t p = s.workSurface.At(kW / 2 - 5, kH - kL - kS + i);
                if (pictureRow < c.height) {
                    ASSERT_EQ(p, 0xFF800000u | static_cast<uint32_t>(pictureRow + 1))
                        << c.height << " band " << band << " row " << i;
                    ++drawn;
                } else {
                    ASSERT_EQ(p, kScrollerEmpty) << c.height << " band " << band << " row " << i;
                }
                ASSERT_EQ(s.workSurface.At(kW / 2 - 6, kH - kL - kS + i), kScrollerEmpty);
            }
            EXPECT_EQ(static_cast<bool>(s.image), band < 2) << c.height << " band " << band;
            if (band == 2) {
                EXPECT_EQ(drawn, c.drawnInThirdBand);
            }
            // The cursor waits on the tag line while the picture is fed in.
            EXPECT_EQ(*s.cursor, '\n');
        }
        Frames(f, 13);  // the rest of the tag line
        EXPECT_EQ(std::string(s.cursor, 5), "after");
        Frames(f, 13);
        EXPECT_EQ(s.cursor, TextOf(s.text));
    }
}

// A work pixel poked two rows below `row` reaches `row` after the frame's move.
uint32_t ShownAfterPoke(EffectsFixture& f, int32_t row, uint32_t pixel, int32_t column = 5) {
    f.engine->scroller.workSurface.At(column, row + 2) = pixel;
    ScrollerFrame(*f.engine);
    return f.engine->backBuffer.At(kBoxX + column, kBoxY + row);
}

TEST(Scroller, FadesScaleTheColourBytesOfDrawnPixels) {
    const uint32_t text = 0x00C86432;  // (200, 100, 50) as text leaves it, fourth byte 0
    auto faded = [](int32_t level) {
        const uint32_t r = 200 * level / 64, g = 100 * level / 64, b = 50 * level / 64;
        return 0xFF000000u | (r << 16) | (g << 8) | b;
    };
    struct Case {
        int32_t height, row;
        uint32_t expected;
    } const cases[] = {
        {400, 400 - 26 - 64 + 16, 0xFF964B25u},  // (150, 75, 37)
        {400, 16, 0xFF32190Cu},                  // (50, 25, 12)
        {400, 0, 0xFF000000u},
        {400, 200, text},  // the middle rows are copied unchanged
        {400, 64, text},
        {400, 400 - 26 - 1, faded(1)},
        {128, 50, faded(50)},  // in both zones: the top zone is written last
        {128, 80, faded(22)},  // no middle copy
        {100, 70, faded(4)},   // lower than L + 128: the zones overlap
        {100, 5, faded(5)},
    };
    for (const Case& c : cases) {
        EffectsFixture f;
        StartScroller(f, "\n", 50, c.height);
        ScrollerFrame(*f.engine);
        // Colour bytes only: where the middle copy came first, the fourth byte is text's 0.
        // Columns in the middle and at the right edge of the row.
        for (int32_t column : {5, 49}) {
            EXPECT_EQ(Rgb(ShownAfterPoke(f, c.row, text, column)), Rgb(c.expected))
                << c.height << " row " << c.row << " column " << column;
        }
    }
}

TEST(Scroller, DrawnPixelsReplaceTheBackgroundAndOnlyVisibleRowsAreShown) {
    EffectsFixture f;
    f.engine->backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    for (int32_t y = 0; y < kClientHeight; ++y) {
        for (int32_t x = 0; x < kClientWidth; ++x) {
            f.engine->backgroundSurface.At(x, y) = 0xFF000000u | static_cast<uint32_t>(x + y);
        }
    }
    std::fill(f.engine->backBuffer.pixels.begin(), f.engine->backBuffer.pixels.end(), 0xFF0000FFu);
    StartScroller(f, "\n", 60, 300);
    ScrollerFrame(*f.engine);
    EXPECT_EQ(ShownAfterPoke(f, 150, 0x00FFFFFFu), 0x00FFFFFFu);
    const Surface& back = f.engine->backBuffer;
    EXPECT_EQ(back.At(kBoxX + 6, kBoxY + 150),
              f.engine->backgroundSurface.At(kBoxX + 6, kBoxY + 150));
    // Rows H - L and below are the hidden band: the back buffer keeps what it had.
    EXPECT_EQ(back.At(kBoxX + 6, kBoxY + 300 - 26 - 1),
              f.engine->backgroundSurface.At(kBoxX + 6, kBoxY + 300 - 26 - 1));
    EXPECT_EQ(back.At(kBoxX + 6, kBoxY + 300 - 26), 0xFF0000FFu);
    f.engine->scroller.workSurface.At(5, 300 - 10) = 0x00FFFFFFu;
    ScrollerFrame(*f.engine);
    for (int32_t row = 300 - 26; row < 300; ++row) {
        ASSERT_EQ(back.At(kBoxX + 5, kBoxY + row), 0xFF0000FFu);
    }
}

TEST(Scroller, BackmoveRunsTheVisibleRowsDownAndLeavesTheHiddenBand) {
    EffectsFixture f;
    constexpr int32_t kH = 200, kL = 26;
    StartScroller(f, "<a backmove=52>\nX\n<a>\n\n", 80, kH);
    ScrollerFrame(*f.engine);
    Surface& work = f.engine->scroller.workSurface;
    EXPECT_EQ(f.engine->scroller.countdown, 52);
    work.At(1, 50) = 0x00010203u;
    work.At(1, kH - 10) = 0x00040506u;
    ScrollerFrame(*f.engine);
    EXPECT_EQ(work.At(1, 52), 0x00010203u);
    EXPECT_EQ(work.At(1, 50), kScrollerEmpty);
    EXPECT_EQ(work.At(1, kH - 10), 0x00040506u);
    for (int32_t x = 0; x < 80; ++x) ASSERT_EQ(work.At(x, 0), kScrollerEmpty);
    // 52 rows per line period: X arrives 26 frames after the tag, drawn into the still band.
    Frames(f, 24);
    EXPECT_EQ(*f.engine->scroller.cursor, 'X');
    EXPECT_EQ(work.At(1, 100), 0x00010203u);
    ScrollerFrame(*f.engine);  // frame 27
    EXPECT_EQ(*f.engine->scroller.cursor, '<');
    EXPECT_EQ(work.At(1, 102), 0x00010203u);
    const std::vector<uint32_t> band(work.Row(kH - kL), work.Row(kH));
    EXPECT_TRUE(RowDrawn(work, kH - 5));
    Frames(f, 25);  // frames 28 to 52: the band holds still
    EXPECT_EQ(std::vector<uint32_t>(work.Row(kH - kL), work.Row(kH)), band);
    EXPECT_EQ(work.At(1, 152), 0x00010203u);
    // Frame 53 takes the tag line without backmove and runs forward again.
    ScrollerFrame(*f.engine);
    EXPECT_EQ(f.engine->scroller.backmove, 0);
    EXPECT_EQ(work.At(1, 150), 0x00010203u);
    ScrollerFrame(*f.engine);
    EXPECT_EQ(work.At(1, 148), 0x00010203u);
}

TEST(Scroller, TheTextStartsAgainAtItsEnd) {
    struct Case {
        const char* text;
        int32_t afterFirst;  // cursor offset after the first line; 0 is the start again
    } const cases[] = {{"A\nB", 2}, {"A\nB\n", 2}, {"<a>", 0}, {"\n", 0}, {"", 0}};
    for (const Case& c : cases) {
        EffectsFixture f;
        StartScroller(f, c.text, 100, 200);
        const char* start = TextOf(f.engine->scroller.text);
        Frames(f, 1);
        EXPECT_EQ(f.engine->scroller.cursor, start + c.afterFirst) << c.text;
        Frames(f, 13);
        EXPECT_EQ(f.engine->scroller.cursor, start) << c.text;
    }
}

TEST(Scroller, InsertedTextComesNextThenTheStartOfTheMainText) {
    EffectsFixture f;
    f.source.Put("extra.txt", std::string("I1\nI2"));
    StartScroller(f, "M1\nM2\nM3\n", 100, 200);
    const char* main = TextOf(f.engine->scroller.text);
    Frames(f, 1);  // M1
    ASSERT_TRUE(LoadScrollerText(*f.engine, "extra.txt"));
    ASSERT_TRUE(f.engine->scroller.insertedText);
    EXPECT_EQ(f.engine->scroller.cursor, TextOf(f.engine->scroller.insertedText));
    Frames(f, 13);  // I1
    EXPECT_EQ(std::string(f.engine->scroller.cursor, 2), "I2");
    Frames(f, 13);  // I2, the end of the inserted text
    EXPECT_EQ(f.engine->scroller.cursor, main);
    Frames(f, 13);  // M1 again
    EXPECT_EQ(std::string(f.engine->scroller.cursor, 2), "M2");

    // A second text replaces the first; one that cannot be loaded leaves the cursor
    // in the main text.
    ASSERT_TRUE(LoadScrollerText(*f.engine, "extra.txt"));
    EXPECT_FALSE(LoadScrollerText(*f.engine, "missing.txt"));
    EXPECT_FALSE(f.engine->scroller.insertedText);
    EXPECT_EQ(f.engine->scroller.cursor, main);
    Frames(f, 30);
}

TEST(Scroller, ButtonActionElevenLoadsTheScrollerText) {
    EffectsFixture f;
    f.source.Put("extra.txt", std::string("Inserted\n"));
    StartScroller(f, "Main\n", 100, 200);
    Frames(f, 1);
    Button button{};
    std::strcpy(button.data, "extra.txt");
    RunAction(*f.engine, 1, kActionLoadScrollerText, button);
    ASSERT_TRUE(f.engine->scroller.insertedText);
    EXPECT_EQ(f.engine->scroller.cursor, TextOf(f.engine->scroller.insertedText));
    RunAction(*f.engine, 0, kActionLoadScrollerText, button);  // class 0 has no action
    EXPECT_EQ(f.engine->scroller.cursor, TextOf(f.engine->scroller.insertedText));
}

TEST(Scroller, TheSlideshowIsTheBackdropAndFadesTwiceAsFast) {
    EffectsFixture f;
    f.source.Put("slide.bmp", SolidBmp(20, 20, 0x00FF00));
    f.source.Put("list.txt", std::string("slide.bmp\n"));
    StartScroller(f, "\n", 200, 300);
    RunScriptText(*f.engine, "<SLIDESHOW text=list.txt x=10 y=10 sizex=20 sizey=20>\n");
    f.SetTick(f.Tick() + 21);
    // As the composition draws them: the scroller, later the slideshow itself.
    ScrollerFrame(*f.engine);
    DrawSlideshow(*f.engine);
    EXPECT_EQ(f.engine->slideshow.alpha, 16);
    const uint32_t at8 = ((255u * 8 + 127) / 255) << 8;
    const uint32_t at16 = ((255u * 16 + 127) / 255) << 8;
    EXPECT_EQ(Rgb(f.engine->backBuffer.At(kBoxX + 20, kBoxY + 100)), 0u);
    // In the scroller's box, in its coordinates; the fades leave the backdrop alone.
    const uint32_t inBox = Rgb(f.engine->backBuffer.At(kBoxX + 20, kBoxY + 20));
    EXPECT_EQ(inBox, at8);
    EXPECT_EQ(Rgb(f.engine->backBuffer.At(20, 20)), at16);
}

TEST(Scroller, BadBoxesAndSettingsStayInsideTheirBox) {
    struct Case {
        int32_t x, y, sizex, sizey, lineHeight, speed;
        const char* text;
    } const cases[] = {
        {100, 100, 0, 0, 26, 2, "A\n"},
        {100, 100, 40, 20, 26, 2, "A\nB\n"},   // lower than L
        {100, 100, 300, 60, 26, 2, "A\nB\n"},  // lower than L + 64
        {100, 100, 300, 200, 0, 2, "A\n"},     // no line height
        {100, 100, 300, 200, -26, 2, "A\n"},
        {100, 100, 300, 200, 26, -3, "A\nB\n"},   // a negative speed
        {100, 100, 300, 200, 26, 500, "A\nB\n"},  // faster than the box is high
        {100, 100, 300, 200, 26, 2, "<a backmove=-5>\nA\n<a backmove=1000 speed=300>\nB"},
        {100, 100, 300, 200, 26, 2, "<a image=pic.bmp speed=30>\n<a image=pic.bmp backmove=3>"},
        {100, 100, 300, 200, 32767, 32767, "A\n"},
        {-150, -150, 300, 300, 26, 2, "A\n"},  // partly outside the window
        {1200, 1000, 300, 300, 26, 2, "A\n"},
        {-5000, 50000, 300, 300, 26, 2, "A\n"},  // wholly outside
        {100, 100, 100000, 100000, 26, 2, "A\n"},
        {-2000, -1000, 2561, 600, 26, 2, "A\n"},  // wider than twice the window
        {100, 100, 300, 200, 26, 2, ""},
        {100, 100, 300, 200, 26, 2, "<unclosed image=pic.bmp"},
    };
    for (const Case& c : cases) {
        EffectsFixture f;
        f.source.Put("pic.bmp", SolidBmp(500, 90, 0xFFFFFF));
        f.engine->backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
        std::fill(f.engine->backBuffer.pixels.begin(), f.engine->backBuffer.pixels.end(), 7u);
        StartScroller(f, c.text, c.sizex, c.sizey, c.lineHeight, c.speed, c.x, c.y);
        Frames(f, 100);
        // No line height, no area or a box beyond twice the window: no surfaces at all.
        const bool refused = c.lineHeight <= 0 || c.sizex <= 0 || c.sizey <= 0 ||
                             c.sizex > 2 * kClientWidth || c.sizey > 2 * kClientHeight;
        EXPECT_EQ(f.engine->scroller.workSurface.HasPixels(), !refused)
            << c.sizex << "x" << c.sizey;
        const Surface& back = f.engine->backBuffer;
        for (int32_t y = 0; y < kClientHeight; ++y) {
            for (int32_t x = 0; x < kClientWidth; ++x) {
                const bool inBox = int64_t{x} >= c.x && int64_t{x} < int64_t{c.x} + c.sizex &&
                                   int64_t{y} >= c.y && int64_t{y} < int64_t{c.y} + c.sizey;
                if (!inBox) {
                    ASSERT_EQ(back.At(x, y), 7u) << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kel
