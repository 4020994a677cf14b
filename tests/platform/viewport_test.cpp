/*
 * Checks the arithmetic that places the 1280 x 1024 frame on a screen, using plain numbers and no
 * display. FitFrame centres the frame in an output, and WindowToFrame goes the other way, from a
 * mouse position in the window to a frame pixel. PlaceWindow chooses the window's client area from
 * the usable desktop, its borders and a scale, which ContentScaleFromResources reads from the
 * desktop's resource text. Most tests are tables of worked cases, so a change in rounding shows up
 * as a difference of one pixel.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/x11_desktop.h"

namespace kel {
namespace {

// Lets one comparison cover all four fields and print them readably on failure, as in "203,0
// 960x768".
std::string Show(const ScreenRect& r) {
    return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
           std::to_string(r.height);
}

// The scale is the smaller of width / 1280 and height / 1024. For 1366 x 768 that is 0.75, giving
// 960 x 768 with bars of (1366 - 960) / 2 = 203. From 2 upwards it drops to a whole number: 3840 x
// 2160 allows 2.109 and uses 2. Below 2 it stays fractional, so 1920 x 1080 gives 1350 x 1080. An
// output without area gives an empty rectangle.
TEST(FitFrame, CentresTheFrameWithItsAspectAndWholeMultiplesFromTwo) {
    struct Case {
        int32_t width, height;
        ScreenRect frame;
        bool whole;
    };
    const Case cases[] = {
        {1280, 1024, {0, 0, 1280, 1024}, true},
        {1366, 768, {203, 0, 960, 768}, false},     // a laptop: bars left and right
        {1920, 1080, {285, 0, 1350, 1080}, false},  // upscaled a little, filtered
        {2560, 1440, {380, 0, 1800, 1440}, false},
        {2560, 2048, {0, 0, 2560, 2048}, true},
        {3840, 2160, {640, 56, 2560, 2048}, true},  // 2x rather than 2.1x filtered
        {2559, 2047, {0, 0, 2559, 2047}, false},    // just short of 2x
        {1280, 2000, {0, 488, 1280, 1024}, true},   // a tall output: bars above and below
        {1000, 1000, {0, 100, 1000, 800}, false},
        {1001, 1000, {0, 99, 1001, 801}, false},  // 800.8 rounds to 801
        {1, 1, {0, 0, 1, 1}, false},
        {0, 768, {}, false},
        {1366, -1, {}, false},
    };
    for (const Case& c : cases) {
        const ScreenRect frame = FitFrame(c.width, c.height);
        EXPECT_EQ(Show(frame), Show(c.frame)) << c.width << "x" << c.height;
        EXPECT_EQ(IsWholeMultiple(frame), c.whole) << c.width << "x" << c.height;
        // Rounding a side up must not push the frame past the output. Empty results are skipped
        // because their outputs can be negative: 0 <= -1 would fail for a height of -1.
        if (frame.width > 0) {
            EXPECT_LE(frame.x + frame.width, c.width);
            EXPECT_LE(frame.y + frame.height, c.height);
        }
    }
}

// A window point maps through the centre of the pixels it covers. In the half-size window, point
// 320 has its centre at 320.5, which doubles to 641. On the laptop, 683.5 - 203 = 480.5, divided
// by 0.75, is 640.67, so frame column 640.
TEST(WindowToFrame, MapsEveryPointOfTheFrameAndNothingOnTheBars) {
    struct Case {
        WindowView view;
        int32_t x, y;
        bool inside;
        int32_t frameX, frameY;
    };
    const WindowView unscaled{1280, 1024, 1280, 1024};
    const WindowView half{640, 512, 640, 512};
    const WindowView laptop{1366, 768, 1366, 768};   // frame at 203, 0, 960 x 768
    const WindowView uhd{3840, 2160, 3840, 2160};    // frame at 640, 56, 2560 x 2048
    const WindowView dense{1280, 1024, 2560, 2048};  // 2x pixels per window point
    // The mouse counts 683 x 384 points while the output has 1366 x 768 pixels, so the frame again
    // starts at pixel 203. Point 580 has its centre at pixel 1161: (1161 - 203) / 0.75 = 1277.3,
    // column 1277. Point 581 lands on 1163, the first column past the frame.
    const WindowView denseLaptop{683, 384, 1366, 768};
    const Case cases[] = {
        {unscaled, 0, 0, true, 0, 0},
        {unscaled, 1279, 1023, true, 1279, 1023},
        {unscaled, 640, 512, true, 640, 512},
        {unscaled, 1280, 0, false, 0, 0},
        {unscaled, 0, 1024, false, 0, 0},
        {unscaled, -1, 0, false, 0, 0},
        {half, 0, 0, true, 1, 1},  // the centre of the first point covers frame pixel 1
        {half, 639, 511, true, 1279, 1023},
        {half, 320, 256, true, 641, 513},
        {laptop, 202, 300, false, 0, 0},  // the left bar's last column
        {laptop, 203, 0, true, 0, 0},
        {laptop, 1162, 767, true, 1279, 1023},
        {laptop, 1163, 0, false, 0, 0},  // the right bar's first column
        {laptop, 683, 384, true, 640, 512},
        {uhd, 639, 100, false, 0, 0},
        {uhd, 640, 56, true, 0, 0},
        {uhd, 641, 57, true, 0, 0},  // 2x: two screen pixels per frame pixel
        {uhd, 642, 58, true, 1, 1},
        {uhd, 3199, 2103, true, 1279, 1023},
        {uhd, 3200, 100, false, 0, 0},
        {uhd, 700, 55, false, 0, 0},
        {uhd, 700, 2104, false, 0, 0},
        {dense, 0, 0, true, 0, 0},
        {dense, 1279, 1023, true, 1279, 1023},
        {dense, 640, 512, true, 640, 512},
        {denseLaptop, 100, 10, false, 0, 0},  // pixels 200-201, on the bar
        {denseLaptop, 101, 0, true, 0, 1},    // pixels 202-203: its centre is the frame's edge
        {denseLaptop, 580, 383, true, 1277, 1022},
        {denseLaptop, 581, 0, false, 0, 0},
        {WindowView{0, 0, 0, 0}, 0, 0, false, 0, 0},
        {WindowView{1366, 768, 0, 0}, 10, 10, false, 0, 0},
    };
    for (const Case& c : cases) {
        // No frame position is negative, so -7 still being there shows that a miss wrote nothing.
        int32_t frameX = -7;
        int32_t frameY = -7;
        const bool inside = WindowToFrame(c.view, c.x, c.y, frameX, frameY);
        const std::string where = std::to_string(c.x) + "," + std::to_string(c.y) + " in " +
                                  std::to_string(c.view.width) + "x" +
                                  std::to_string(c.view.height) + " (" +
                                  std::to_string(c.view.pixelWidth) + " pixels)";
        EXPECT_EQ(inside, c.inside) << where;
        if (!c.inside) {
            EXPECT_EQ(frameX, -7) << where << ": the bars leave the position alone";
            continue;
        }
        EXPECT_EQ(frameX, c.frameX) << where;
        EXPECT_EQ(frameY, c.frameY) << where;
    }
}

// These sizes leave no bars at the sides, so each column at half height must hit the frame. At
// 1093 x 875 the width is the tighter limit, and only the height is rounded, to 874.
TEST(WindowToFrame, EveryPointOfAScaledWindowLandsInsideTheFrameInOrder) {
    for (const WindowView& view :
         {WindowView{960, 768, 960, 768}, WindowView{1800, 1440, 1800, 1440},
          WindowView{1093, 875, 1093, 875}}) {
        // Starts below the first valid column, so that column 0 also counts as an increase.
        int32_t previous = -1;
        for (int32_t x = 0; x < view.width; ++x) {
            int32_t frameX = 0;
            int32_t frameY = 0;
            ASSERT_TRUE(WindowToFrame(view, x, view.height / 2, frameX, frameY)) << x;
            EXPECT_GE(frameX, 0);
            EXPECT_LT(frameX, kClientWidth);
            // Scaled down, every window point reaches a frame pixel of its own.
            const bool down = view.width < kClientWidth;
            // At 960 wide, neighbouring points are 1.33 frame pixels apart and cannot share one.
            // At 1800 they are 0.71 apart, so a column may repeat but must not go back.
            EXPECT_TRUE(down ? frameX > previous : frameX >= previous) << x << " in " << view.width;
            previous = frameX;
        }
    }
}

// A frame that fits sits in the usable area's top left corner, moved in by the borders; only a
// scaled-down one is centred. With borders on 1280 x 1024, 1002 rows remain, and 1002 * 1.25 =
// 1252.5 rounds to 1253. With its two side borders that is 1255 wide, leaving 12 columns on the
// left, plus the border: x = 13. A scale of 0 counts as 1.
TEST(PlaceWindow, TheFrameAtItsSizeWhereItFitsElseScaledDownAndCentred) {
    struct Case {
        ScreenRect usable;
        Borders borders;
        int32_t scale;
        ScreenRect client;
    };
    // The top border is 21 and the others are 1, as the client corner at 1, 21 shows.
    const Borders openbox{21, 1, 1, 1};
    const Case cases[] = {
        {{0, 0, 1920, 1080}, {}, 1, {0, 0, 1280, 1024}},
        {{0, 0, 1920, 1080}, openbox, 1, {1, 21, 1280, 1024}},
        {{0, 0, 1600, 1200}, {}, 1, {0, 0, 1280, 1024}},
        {{0, 0, 1280, 1024}, {}, 1, {0, 0, 1280, 1024}},
        {{0, 0, 1280, 1024}, openbox, 1, {13, 21, 1253, 1002}},  // the caption takes 22 rows
        {{0, 0, 1366, 768}, {}, 1, {203, 0, 960, 768}},
        {{0, 0, 1366, 768}, openbox, 1, {216, 21, 933, 746}},
        {{0, 32, 1366, 736}, {}, 1, {223, 32, 920, 736}},    // below a top panel
        {{1920, 0, 1366, 768}, {}, 1, {2123, 0, 960, 768}},  // a second monitor
        {{0, 0, 3840, 2160}, {}, 2, {0, 0, 2560, 2048}},
        {{0, 0, 2560, 1440}, {}, 2, {380, 0, 1800, 1440}},
        {{0, 0, 2560, 1440}, {}, 0, {0, 0, 1280, 1024}},
        {{}, {}, 1, {0, 0, 1280, 1024}},  // nothing known: the window manager decides
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Show(PlaceWindow(c.usable, c.borders, c.scale)), Show(c.client))
            << Show(c.usable) << " scale " << c.scale;
    }
}

// The scale is the dpi divided by 96, rounded to a whole number and held between 1 and 4: 120
// gives 1.25 and so 1, while 9600 gives 100 and so 4. A missing, negative or unreadable value
// gives 1. The name has to match in full, wherever its line stands in the text.
TEST(ContentScale, XftDpiGivesTheDesktopsWholeScale) {
    struct Case {
        std::string_view resources;
        int32_t scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t96\nXft.antialias:\t1\n", 1},
        {"Xft.antialias:\t1\nXft.dpi:\t192\n", 2},
        {"Xft.dpi: 144", 2},  // 1.5 rounds up
        {"Xft.dpi:\t120\n", 1},
        {"Xft.dpi:\t288\n", 3},
        {"Xft.dpi:\t9600\n", 4},  // at most 4
        {"Xft.dpi:\tbig\n", 1},
        {"Xft.dpi:\t-192\n", 1},
        {"myXft.dpi:\t192\n", 1},  // another resource's name
        {"", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentScaleFromResources(c.resources), c.scale) << c.resources;
    }
}

}  // namespace
}  // namespace kel
