/*
 * Follows buttons from their tags to their effects. A tag fills the next slot of the engine's
 * button array, layout can place a caption in the text flow, AnimateButtons chooses the frame,
 * DrawButtonFaces paints it, and HandleButtons turns the mouse and key state into page turns and
 * status texts. The array is split at firstPageButton: slots below it are global and drawn on the
 * background surface, slots from it on belong to the page and are drawn on the page surface. Tests
 * move that boundary by hand, and also set the clock, mouse and keys themselves, so the order of
 * these steps decides the result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "page_fixture.h"
#include "render/buttonfaces.h"
#include "render/status.h"
#include "script/buttons.h"
#include "script/document.h"

namespace kel {
namespace {

using testing::Entries;
using testing::PageFixture;

// A 24-bit BMP strip of four 100 x 50 frames in four colours.
std::string StripBmp() {
    // The test that draws the strip repeats these four colours and must be changed together with
    // them.
    const uint32_t colours[4] = {0x110000, 0x002200, 0x000033, 0x444444};
    const int32_t width = 400;
    const int32_t height = 50;
    std::string bmp = testing::SolidBmp(width, height, 0);
    // A BMP row is padded to a multiple of four bytes. 400 × 3 = 1200 already is one, so no
    // padding enters the offsets below.
    const int32_t rowBytes = width * 3;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t c = colours[x / 100];
            // Pixels start after 54 bytes of headers. For x = 250 and y = 1 the colour is number 2
            // and the offset 54 + 1200 + 750 = 2004. The rows are all alike, so it does not matter
            // that a BMP stores them bottom up.
            const size_t at = 54 + static_cast<size_t>(y) * rowBytes + x * 3;
            // A 24-bit BMP stores blue first, then green, then red.
            bmp[at] = static_cast<char>(c & 0xFF);
            bmp[at + 1] = static_cast<char>((c >> 8) & 0xFF);
            bmp[at + 2] = static_cast<char>((c >> 16) & 0xFF);
        }
    }
    return bmp;
}

// Makes a button from a tag and returns its slot, the last one in use. Tests hold on to such
// references while they make more buttons, so the array must not move its elements. The check is
// an EXPECT because ASSERT macros cannot be used in a function that returns a value.
Button& Make(PageFixture& page, const char* tag) {
    Engine& e = page.engine();
    EXPECT_TRUE(CreateButton(e, tag, *e.globalResources)) << tag;
    return e.buttons[e.buttonCount - 1];
}

TEST(Buttons, HitRectangleEdgesFollowThePageArea) {
    PageFixture page("text", 1080, 924);
    // The page's corner lies at (100, 50) in the window, so x=10 y=20 becomes 110 and 70, and the
    // size of 100 by 30 puts the far corner at (210, 100).
    page.engine().pageArea.window = {100, 50, 1180, 974};
    const Button& b = Make(page, "<BUTTON x=10 y=20 sizex=100 sizey=30>");
    EXPECT_EQ(b.left, 110);
    EXPECT_EQ(b.top, 70);
    EXPECT_EQ(b.right, 210);
    EXPECT_EQ(b.bottom, 100);
    EXPECT_EQ(b.imageX, 110);  // made before firstPageButton is set: window coordinates
    EXPECT_EQ(b.imageY, 70);
    // Both ends of the rectangle belong to it: 110 and 210 hit, 109 and 211 miss, and the same
    // holds for 70 and 100 down the side.
    const struct {
        int32_t x, y;
        bool hit;
    } points[] = {{110, 70, true},   {210, 100, true}, {160, 85, true},   {109, 70, false},
                  {211, 100, false}, {110, 69, false}, {210, 101, false}, {-110, -70, false}};
    for (const auto& p : points) EXPECT_EQ(ButtonHit(b, p.x, p.y), p.hit) << p.x << "," << p.y;

    // Slot 0 stays global and slot 1, made next, is a page button. Its hit rectangle is still in
    // window coordinates, because the mouse is; only the image position changes to page
    // coordinates.
    page.engine().firstPageButton = 1;
    const Button& pageButton = Make(page, "<BUTTON x=10 y=20 sizex=100 sizey=30>");
    EXPECT_EQ(pageButton.left, 110);
    EXPECT_EQ(pageButton.imageX, 10);  // a page button draws in page coordinates
    EXPECT_EQ(pageButton.imageY, 20);
}

TEST(Buttons, AttributesAndTheirDefaults) {
    PageFixture page("text", 1280, 1024);
    const Button& plain = Make(page, "<BUTTON x=1 y=2>");
    EXPECT_EQ(plain.colour, 0x999900);
    EXPECT_EQ(plain.activeColour, 0xEEEE00);
    EXPECT_EQ(plain.frames, 1);
    EXPECT_EQ(plain.firstFrame, 1);
    EXPECT_EQ(plain.lastFrame, 1);
    EXPECT_EQ(plain.currentFrame, 1);
    // No real frame has the number -1, so a new button always differs from its last drawn frame
    // and gets its first painting.
    EXPECT_EQ(plain.lastDrawnFrame, -1);
    EXPECT_EQ(plain.frameWidth, 0);

    const Button& full =
        Make(page,
             "<BUTTON x=5 y=6 sizex=50 sizey=20 color=102030 activecolor=405060 "
             "transparent=FF00FF imagex=7 imagey=8 abs backimage fframe=2 lframe=3 "
             "p1=10 p2=20 p3=30 key=13 class=1 q=3 status=\"Open it\" "
             "text=\"Go \xe9\" data=next.txt>");
    EXPECT_EQ(full.colour, 0x102030);
    EXPECT_EQ(full.activeColour, 0x405060);
    EXPECT_EQ(full.transparent, 1);
    EXPECT_EQ(full.transparentColour, 0xFF00FF);
    EXPECT_EQ(full.imageX, 7);
    EXPECT_EQ(full.imageY, 8);
    EXPECT_EQ(full.absolute, 1);
    EXPECT_EQ(full.backImage, 1);
    // The first frame of the animation is also the one shown at the start, so fframe=2 sets the
    // current frame to 2.
    EXPECT_EQ(full.currentFrame, 2);
    EXPECT_EQ(full.lastFrame, 3);
    // The first step is due p1 milliseconds after the button is made, here 10. Tests of the
    // animation therefore set the clock before they make the button.
    EXPECT_EQ(full.nextStep, static_cast<int32_t>(page.platform().Tick()) + 10);
    EXPECT_EQ(full.key, 13);
    EXPECT_EQ(full.buttonClass, 1);
    EXPECT_EQ(full.actionCode, 3);
    EXPECT_STREQ(full.status, "Open it");
    EXPECT_STREQ(full.text, "Go \xe9");
    EXPECT_STREQ(full.data, "next.txt");
    // Without a picture the frame takes its size from sizex and sizey.
    EXPECT_EQ(full.frameWidth, 50);
    EXPECT_EQ(full.frameHeight, 20);

    // imagey alone is not read; a tag without '>' reads to its end.
    const Button& lone = Make(page, "<BUTTON x=3 y=4 imagey=9 text=abc");
    EXPECT_EQ(lone.imageY, 4);
    EXPECT_STREQ(lone.text, "abc");
}

TEST(Buttons, PictureStripGivesFrameSizeAndFaces) {
    PageFixture page("text", 1280, 1024, Entries{{"strip.bmp", StripBmp()}});
    Engine& e = page.engine();
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    Button& b = Make(page, "<BUTTON x=5 y=6 abs src=strip.bmp frames=4>");
    // With abs the position is used as given. The strip is 400 pixels wide and holds four frames,
    // so a frame is 100 wide and the rectangle runs from 5 to 105.
    EXPECT_EQ(b.left, 5);
    EXPECT_EQ(b.top, 6);
    EXPECT_EQ(b.right, 105);
    EXPECT_EQ(b.bottom, 56);
    EXPECT_EQ(b.frameWidth, 100);
    EXPECT_EQ(b.frameHeight, 50);
    // Moving the boundary past the button makes it global, so the pass with true draws it on the
    // background surface.
    e.firstPageButton = e.buttonCount;

    const uint32_t colours[4] = {0x110000, 0x002200, 0x000033, 0x444444};
    for (int32_t frame = 1; frame <= 4; ++frame) {
        b.currentFrame = frame;
        EXPECT_TRUE(DrawButtonFaces(e, true, false));
        EXPECT_EQ(b.lastDrawnFrame, frame);
        // Columns 5 and 104 are the first and last of the frame. Column 105 must stay black, or
        // part of the neighbouring frame was copied too.
        for (const int32_t x : {5, 104}) {
            EXPECT_EQ(e.backgroundSurface.At(x, 30) & 0xFFFFFFu, colours[frame - 1]) << frame;
        }
        EXPECT_EQ(e.backgroundSurface.At(105, 30), 0u);
    }

    // Keyed: frame 2's colour is left out, so what lies under it shows through.
    Button& keyed = Make(page, "<BUTTON x=5 y=6 abs src=strip.bmp frames=4 transparent=002200>");
    // The second button was made after the boundary was set and would count as a page button; the
    // boundary has to move again for the global pass to draw it. It is drawn after the first one,
    // at the same place, and so lies on top.
    e.firstPageButton = e.buttonCount;
    b.currentFrame = 2;
    keyed.currentFrame = 2;
    DrawButtonFaces(e, true, false);
    EXPECT_EQ(e.backgroundSurface.At(50, 30) & 0xFFFFFFu, 0x002200u);
    // Frame 2 has the same colour in both buttons, so the check above cannot tell whose pixels
    // show. With the lower button on frame 4 the result must be 0x444444, which can only come from
    // below.
    b.currentFrame = 4;
    DrawButtonFaces(e, true, false);
    EXPECT_EQ(e.backgroundSurface.At(50, 30) & 0xFFFFFFu, 0x444444u);
    // Frame 3 does not contain the key colour, so the upper button now covers the lower one
    // completely.
    keyed.currentFrame = 3;
    DrawButtonFaces(e, true, false);
    EXPECT_EQ(e.backgroundSurface.At(50, 30) & 0xFFFFFFu, 0x000033u);

    // A picture that cannot be had: the rectangle comes from x, y, sizex, sizey.
    const Button& missing = Make(page, "<BUTTON x=5 y=6 sizex=30 sizey=40 abs src=none.bmp>");
    EXPECT_EQ(missing.frameWidth, 30);
    EXPECT_EQ(missing.right, 35);
}

TEST(Buttons, PagePassDrawsOnlyChangedFramesUnlessForced) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    // The result tells whether anything was drawn, so a pass without buttons reports false even
    // when it is forced.
    EXPECT_FALSE(DrawButtonFaces(e, true, true));  // no buttons at all
    EXPECT_FALSE(DrawButtonFaces(e, false, true));
    Button& global = Make(page, "<BUTTON x=1 y=1 sizex=5 sizey=5 text=G>");
    e.firstPageButton = e.buttonCount;
    Button& local = Make(page, "<BUTTON x=1 y=1 sizex=5 sizey=5 text=P>");
    EXPECT_TRUE(DrawButtonFaces(e, true, false));
    EXPECT_TRUE(DrawButtonFaces(e, true, false));   // every global button, every frame
    EXPECT_TRUE(DrawButtonFaces(e, false, false));  // new: last drawn frame was -1
    EXPECT_FALSE(DrawButtonFaces(e, false, false));
    EXPECT_TRUE(DrawButtonFaces(e, false, true));
    // The button has no second frame to show; the number differing from the last drawn one is
    // enough to have it painted again.
    local.currentFrame = 2;
    EXPECT_TRUE(DrawButtonFaces(e, false, false));
    EXPECT_EQ(global.lastDrawnFrame, 1);
}

TEST(Buttons, CaptionCentredAndShiftedWhileHovered) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    Button& b = Make(page,
                     "<BUTTON x=100 y=100 sizex=200 sizey=60 text=MMMM color=FF0000 "
                     "activecolor=00FF00>");
    e.firstPageButton = e.buttonCount;

    // The caption's ink: leftmost column, bottom row and colour.
    struct Ink {
        // The starting values mean that no ink was found: a left edge beyond any surface and a
        // bottom above the first row.
        int32_t left = 1 << 30, bottom = -1;
        uint32_t colour = 0;
    };
    const auto ink = [&e]() {
        Ink found;
        for (int32_t y = 0; y < 300; ++y) {
            for (int32_t x = 0; x < 400; ++x) {
                const uint32_t p = e.backgroundSurface.At(x, y) & 0xFFFFFFu;
                if (p == 0) continue;
                found.left = std::min(found.left, x);
                found.bottom = std::max(found.bottom, y);
                // Smoothed edges of the letters are blends with the background, so the colour is
                // taken only from pixels of exactly one of the two caption colours.
                if (p == 0xFF0000u || p == 0x00FF00u) found.colour = p;
            }
        }
        return found;
    };
    DrawButtonFaces(e, true, false);
    const Ink still = ink();
    ASSERT_GE(still.bottom, 0);
    EXPECT_EQ(still.colour, 0xFF0000u);
    // The width depends on the font selected on the surface, so style 0 has to be chosen before
    // the caption is measured.
    SelectStyleFont(e, e.backgroundSurface, 0, StyleRecord::SurfaceOnly);
    const TextExtent extent = MeasureText(e.backgroundSurface, "MMMM", 4);
    // Centred: the ink lies about the frame's centre (200, 130).
    EXPECT_NEAR(still.left, 200 - extent.width / 2, 3);
    EXPECT_LE(still.bottom, 130 + extent.height / 2);

    // A new, black surface is needed: on the old one the first caption's ink would still be there
    // and its left edge would be found instead of the shifted one.
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    b.hovered = 1;
    DrawButtonFaces(e, true, false);
    const Ink hovered = ink();
    EXPECT_EQ(hovered.left, still.left + 1);
    EXPECT_EQ(hovered.bottom, still.bottom + 1);
    EXPECT_EQ(hovered.colour, 0x00FF00u);
}

TEST(Buttons, KeyTurnsPagesWithTheMouseElsewhere) {
    PageFixture page("one<NEXTPAGE>two<NEXTPAGE>three", 1280, 1024);
    Engine& e = page.engine();
    LayoutPage(e, false);
    Make(page, "<BUTTON x=0 y=0 sizex=10 sizey=10 key=39 class=1 q=1>");
    e.firstPageButton = e.buttonCount;  // global, so page changes keep it
    // Far outside the 10 by 10 button, so a page turn can only come from the key.
    e.mousePosition = {600, 600};
    e.pageFadeLevel = 256;
    e.lastKey = 39;
    HandleButtons(e);
    EXPECT_EQ(page.document().page, 1);
    EXPECT_EQ(page.document().laidOut, 0);
    EXPECT_EQ(e.pageFadeLevel, 0);
    // The key is taken back once it has been used. Without that, the second call would turn
    // another page for the same press.
    EXPECT_EQ(e.lastKey, 0);
    HandleButtons(e);  // no key pending: nothing
    EXPECT_EQ(page.document().page, 1);
    LayoutPage(e, false);
    e.lastKey = 39;
    HandleButtons(e);
    EXPECT_EQ(page.document().page, 2);
    e.lastKey = 40;  // another key does nothing
    LayoutPage(e, false);
    HandleButtons(e);
    EXPECT_EQ(page.document().page, 2);
}

TEST(Buttons, ClicksOnThePageHalves) {
    // The page spans 100 to 1180 across the window, so the halves meet at 100 + 1080 / 2 = 640.
    // Column 639 still goes back and 640 goes on. Unlike a button's rectangle, the page does not
    // include its right and bottom edges, 1180 and 974.
    const struct {
        const char* label;
        int32_t x, y;
        int32_t startPage;
        int32_t endPage;
    } cases[] = {
        {"left half", 100, 60, 1, 0},
        {"last pixel of the left half", 639, 60, 1, 0},
        {"right half", 640, 60, 1, 2},
        {"right edge is outside", 1180, 60, 1, 1},
        {"bottom edge is outside", 640, 974, 1, 1},
        {"left of the page", 99, 60, 1, 1},
        {"on page 0 going back", 100, 60, 0, 0},
        {"on the last page going on", 640, 60, 2, 2},
        {"on a hotspot still turns", 710, 300, 1, 2},
        {"on an action button does not", 200, 300, 1, 1},
    };
    for (const auto& c : cases) {
        PageFixture page("one<NEXTPAGE>two<NEXTPAGE>three", 1080, 924);
        Engine& e = page.engine();
        e.pageArea.window = {100, 50, 1180, 974};
        // Walks to the starting page, laying out each page before it turns. A failed turn ends the
        // test, since the case would otherwise run from the wrong page.
        for (int32_t p = 0; p < c.startPage; ++p) {
            LayoutPage(e, false);
            ASSERT_TRUE(NextPage(e));
        }
        LayoutPage(e, false);
        e.firstPageButton = 0;
        // The case at (710, 300) lies on this hotspot. It offers a status text but no action, so
        // the click goes through to the page half under it.
        AddHotspot(e, "<IMAGE status=spot>", 700, 290, 720, 310);
        // An unknown action code still makes the button count as one with an action.
        Make(page, "<BUTTON x=190 y=290 sizex=20 sizey=20 abs class=1 q=99>");
        e.mousePosition = {c.x, c.y};
        e.clickState = 1;
        HandleButtons(e);
        EXPECT_EQ(page.document().page, c.endPage) << c.label;
        // State 2 marks a click that has been dealt with, and it is set even where nothing turned.
        // The second call checks that one press turns one page at most.
        EXPECT_EQ(e.clickState, 2) << c.label;
        HandleButtons(e);  // the click is consumed
        EXPECT_EQ(page.document().page, c.endPage) << c.label;
    }
}

TEST(Buttons, WithoutAnyButtonClicksTurnPagesAndThePageStatusShows) {
    PageFixture page("<ARTICLE status=\"Page one\">one<NEXTPAGE>two", 1280, 1024);
    Engine& e = page.engine();
    e.effectFlags = kEffectText;
    LayoutPage(e, false);
    // An empty button array must not end the handling early: the page's status, the click and the
    // key still have to be dealt with.
    ASSERT_EQ(e.buttonCount, 0);
    HandleButtons(e);
    EXPECT_STREQ(e.currentStatusText, "Page one");
    e.clickState = 1;
    e.lastKey = 39;
    e.mousePosition = {1000, 10};
    HandleButtons(e);
    EXPECT_EQ(e.clickState, 2);  // consumed, as with buttons
    EXPECT_EQ(e.lastKey, 0);
    EXPECT_EQ(page.document().page, 1);
    EXPECT_EQ(page.document().laidOut, 0);
    LayoutPage(e, false);
    e.clickState = 1;
    e.mousePosition = {10, 10};
    HandleButtons(e);
    EXPECT_EQ(page.document().page, 0);
}

TEST(Buttons, AnimationTiming) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    HeadlessPlatform& clock = page.platform();
    uint32_t now = 100000;
    // Set before the button is made, because its first step time is counted from this tick.
    clock.SetTick(now);
    Button& b = Make(page, "<BUTTON x=0 y=0 sizex=9 sizey=9 class=1 q=1 fframe=1 lframe=4 p2=100>");
    now += 150;  // longer than p1 + p2

    b.hovered = 1;
    std::vector<uint32_t> steps;
    int32_t frame = b.currentFrame;
    // Forty calls, 21 ms apart, cover 840 ms. Steps must lie more than 100 ms apart: four calls
    // give 84 ms, so the earliest possible gap is five calls, or 105 ms. Three steps lead from
    // frame 1 to 4, and the rest of the time shows that a hovered button stays on its last frame.
    for (int i = 0; i < 40; ++i, now += 21) {
        clock.SetTick(now);
        AnimateButtons(e);
        if (b.currentFrame != frame) {
            EXPECT_EQ(b.currentFrame, frame + 1);
            steps.push_back(now);
            frame = b.currentFrame;
        }
    }
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0], 100150u);  // the first hovered frame
    EXPECT_GT(steps[1] - steps[0], 100u);
    EXPECT_GT(steps[2] - steps[1], 100u);
    EXPECT_EQ(b.currentFrame, 4);

    b.hovered = 0;
    // The clock stands still here. Going back does not wait for p2: each call drops one frame
    // until the first is reached, and there it stays.
    for (const int32_t expected : {3, 2, 1, 1}) {
        AnimateButtons(e);
        EXPECT_EQ(b.currentFrame, expected);
    }
}

TEST(Buttons, DecorationLoopsBackToFrameOne) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    HeadlessPlatform& clock = page.platform();
    clock.SetTick(5000);
    Button& b = Make(page, "<BUTTON x=0 y=0 fframe=2 lframe=3 p1=50 p2=10 p3=200>");
    const struct {
        uint32_t tick;
        int32_t frame;
    } timeline[] = {{5060, 2}, {5061, 3}, {5200, 3}, {5262, 1}, {5272, 1}, {5273, 2}, {5284, 3}};
    // The first step is due at 5000 + 50, and a further p2 of 10 must be exceeded: 5060 is too
    // early, 5061 steps to the last frame. That frame is held for p3, until after 5261, so 5262
    // goes to frame 1, although the button began on 2. Then the waits of 10 apply again: 5272 is
    // too early, 5273 and 5284 step.
    for (const auto& t : timeline) {
        clock.SetTick(t.tick);
        AnimateButtons(e);
        EXPECT_EQ(b.currentFrame, t.frame) << t.tick;
    }
}

TEST(Buttons, ExitRunsEndScriptFirstAndClosesOnTheSecondPress) {
    {
        PageFixture page("text", 1280, 1024, Entries{{"end.txt", "<TIME x=77>\n"}});
        Engine& e = page.engine();
        ASSERT_TRUE(page.platform().CreateWindow(WindowStyle::Borderless));
        // Class 1 with q=6 is the exit action.
        Button& b = Make(page, "<BUTTON x=0 y=0 class=1 q=6>");
        RunAction(e, b.buttonClass, b.actionCode, b);
        EXPECT_TRUE(e.exitRequested);
        // The end script's only tag sets this position, so 77 shows that the script really ran on
        // the first press while the window stayed open.
        EXPECT_EQ(e.countdownArea.x, 77);
        EXPECT_TRUE(page.platform().WindowOpen());
        RunAction(e, b.buttonClass, b.actionCode, b);
        EXPECT_FALSE(page.platform().WindowOpen());
    }
    {
        PageFixture page("text", 1280, 1024);
        ASSERT_TRUE(page.platform().CreateWindow(WindowStyle::Borderless));
        Button& b = Make(page, "<BUTTON x=0 y=0 class=1 q=6>");
        RunAction(page.engine(), b.buttonClass, b.actionCode, b);
        EXPECT_FALSE(page.platform().WindowOpen());  // no end.txt: closes at once
    }
}

TEST(Buttons, WindowActions) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    ASSERT_TRUE(page.platform().CreateWindow(WindowStyle::Borderless));
    Button& minimise = Make(page, "<BUTTON class=1 q=8>");
    Button& fullScreen = Make(page, "<BUTTON class=1 q=9>");
    RunAction(e, fullScreen.buttonClass, fullScreen.actionCode, fullScreen);
    EXPECT_TRUE(e.fullScreenActive);
    EXPECT_EQ(page.platform().Log().fullScreenEntries, 1);
    // Done while full screen is on. The desktop is given back, but full screen stays active, so
    // the next press of the other button leaves it and does not enter it a second time.
    RunAction(e, minimise.buttonClass, minimise.actionCode, minimise);
    EXPECT_EQ(page.platform().Log().minimises, 1);
    EXPECT_EQ(page.platform().Log().desktopRestores, 1);  // full screen gives the desktop back
    RunAction(e, fullScreen.buttonClass, fullScreen.actionCode, fullScreen);
    EXPECT_FALSE(e.fullScreenActive);
    EXPECT_EQ(page.platform().Log().fullScreenLeaves, 1);
}

TEST(Buttons, DocumentActions) {
    PageFixture page("first", 1280, 1024,
                     Entries{{"second.txt", "second"}, {"third.txt", "third"}});
    Engine& e = page.engine();
    Button& open = Make(page, "<BUTTON class=1 q=3 data=second.txt abs>");
    Button& openThird = Make(page, "<BUTTON class=1 q=3 data=third.txt>");
    Button& back = Make(page, "<BUTTON class=1 q=4>");
    Button& inert = Make(page, "<BUTTON class=2 q=3 data=third.txt>");

    // The class is checked before the code: q=3 would open third.txt, but class 2 makes the button
    // do nothing.
    RunAction(e, inert.buttonClass, inert.actionCode, inert);  // class 2: no action
    EXPECT_EQ(e.documents.count, 1);
    RunAction(e, back.buttonClass, back.actionCode, back);  // the only document stays
    EXPECT_EQ(e.documents.count, 1);
    e.pageFadeLevel = 256;
    RunAction(e, open.buttonClass, open.actionCode, open);
    EXPECT_EQ(e.documents.count, 2);
    EXPECT_STREQ(CurrentDocument(e)->name, "second.txt");
    // The abs attribute of the opening button is kept on the new document. It has no effect until
    // something else is opened from there.
    EXPECT_EQ(CurrentDocument(e)->replaceOnOpen, 1);
    EXPECT_EQ(e.pageFadeLevel, 0);
    // Opened with abs, the second document is replaced by the next one opened from it.
    RunAction(e, openThird.buttonClass, openThird.actionCode, openThird);
    EXPECT_EQ(e.documents.count, 2);
    EXPECT_STREQ(CurrentDocument(e)->name, "third.txt");
    // One step back reaches the first document, because second.txt was replaced and is no longer
    // on the stack.
    RunAction(e, back.buttonClass, back.actionCode, back);
    EXPECT_EQ(e.documents.count, 1);
    // Class and code are passed as arguments and the button is only the fourth one, so any button
    // will do. None of these codes has an action, and the number of documents must not change.
    for (const int32_t code : {0, 12, -1, 99}) RunAction(e, 1, code, back);
    EXPECT_EQ(e.documents.count, 1);
}

TEST(Buttons, ScrollerTextAction) {
    PageFixture page("text", 1280, 1024, Entries{{"credits.txt", "Thanks\n"}});
    Engine& e = page.engine();
    Button& load = Make(page, "<BUTTON class=1 q=11 data=credits.txt>");
    Button& missing = Make(page, "<BUTTON class=1 q=11 data=none.txt>");
    RunAction(e, load.buttonClass, load.actionCode, load);
    ASSERT_NE(e.scroller.insertedText, nullptr);
    EXPECT_STREQ(TextOf(e.scroller.insertedText), "Thanks\n");
    // The scroller reads from the start of the inserted text, and its cursor points into that
    // buffer. A change that replaces the buffer has to set the cursor as well.
    EXPECT_EQ(e.scroller.cursor, TextOf(e.scroller.insertedText));
    RunAction(e, missing.buttonClass, missing.actionCode, missing);
    EXPECT_EQ(e.scroller.insertedText, nullptr);  // the previous text is freed all the same
}

TEST(Buttons, StatusLineNamesWhatTheMouseIsOver) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    e.effectFlags = kEffectText;
    Button& first = Make(page, "<BUTTON x=0 y=0 sizex=10 sizey=10 class=1 q=1 status=Same>");
    Button& second = Make(page, "<BUTTON x=20 y=0 sizex=10 sizey=10 class=1 q=1 status=Same>");
    Button& quiet =
        Make(page, "<BUTTON x=40 y=0 sizex=10 sizey=10 class=1 q=1 status=No backimage>");
    // Hotspots share the array with the buttons, so this one takes slot 3, which the last move
    // below refers to.
    AddHotspot(e, "<IMAGE status=Spot>", 60, 0, 70, 10);
    const char* pageStatus = CurrentPageEntry(e)->status;

    // The moves build on each other and cannot be reordered: whether the fade restarts depends on
    // the text left by the move before. Over the button with backimage the text of the second
    // button stays, and the page's own text does not come back either.
    const struct {
        int32_t x;
        const char* shown;
        bool fadeRestarts;
    } moves[] = {
        {500, pageStatus, true},   // nothing under the mouse: the page's own text
        {500, pageStatus, false},  // the same stored text: the fade goes on
        {5, first.status, true},         {5, first.status, false},
        {25, second.status, true},   // the same words, another stored text
        {45, second.status, false},  // backimage: nothing new, but a button is hovered
        {65, e.buttons[3].status, true},
    };
    for (const auto& m : moves) {
        e.statusFadeLevel = 100;
        e.mousePosition = {m.x, 5};
        HandleButtons(e);
        // Both sides are char pointers, so this compares addresses and not words. That is how two
        // buttons with the same status text can be told apart.
        EXPECT_EQ(e.currentStatusText, m.shown) << m.x;
        EXPECT_EQ(e.statusFadeLevel, m.fadeRestarts ? 0 : 100) << m.x;
    }
    // The document gives no status of its own, so this is the default text of a page.
    EXPECT_STREQ(pageStatus, "Reading...");
    (void)quiet;
}

TEST(Buttons, BadInputIsRefusedCleanly) {
    PageFixture page("text", 1280, 1024);
    Engine& e = page.engine();
    // Fills the array to its last slot. The next button and the next hotspot must both be refused,
    // with the count left at the limit.
    for (int i = 0; i < kButtonLimit; ++i)
        EXPECT_TRUE(CreateButton(e, "<BUTTON x=1 y=1>", *e.globalResources));
    EXPECT_FALSE(CreateButton(e, "<BUTTON x=1 y=1>", *e.globalResources));
    EXPECT_FALSE(AddHotspot(e, "<IMAGE status=x>", 0, 0, 1, 1));
    EXPECT_EQ(e.buttonCount, kButtonLimit);

    // Setting the count back frees the slots, so the next button is made in slot 0 again.
    e.buttonCount = 0;
    const std::string longText(300, 'x');
    Button& b = Make(page, ("<BUTTON text=" + longText + " status=" + longText +
                            " data=" + longText + " src=" + longText + " frames=0>")
                               .c_str());
    EXPECT_EQ(std::strlen(b.text), 63u);  // a token holds 63 bytes
    // A count of zero is raised to 1, the same value a button gets without the attribute.
    EXPECT_EQ(b.frames, 1);

    // A status text filling its 68 bytes with no terminator, on a strip larger than the window.
    e.statusArea = {-100, -100, 3000, 3000, 0, 0xFFFFFF};
    e.statusSurface = CreateDibSurface(3000, 3000);
    std::memset(b.status, '\xe9', sizeof b.status);
    ShowStatusText(e, b.status);
    // Again a comparison of addresses: the button's own buffer is kept as the current text.
    EXPECT_EQ(e.currentStatusText, b.status);
    ShowStatusText(e, "");  // an empty text changes nothing
    EXPECT_EQ(e.currentStatusText, b.status);

    // A caption of upper bytes filling its field, drawn on both passes.
    std::memset(b.text, '\xff', sizeof b.text - 1);
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    e.pageSurface = CreateDibSurface(200, 100);
    // The same button is drawn twice: as a page button on the page surface with the boundary at 0,
    // then as a global one on the background surface with the boundary past it.
    e.firstPageButton = 0;
    EXPECT_TRUE(DrawButtonFaces(e, false, true));
    e.firstPageButton = e.buttonCount;
    EXPECT_TRUE(DrawButtonFaces(e, true, true));
}

TEST(Buttons, FlowedCaptionHitRectangleIsItsDrawnBox) {
    PageFixture page("go <BUTTON text=Next class=1 q=1> more", 620, 400);
    Engine& e = page.engine();
    e.pageArea.window = {100, 50, 720, 450};
    e.firstPageButton = 0;
    // The fixture's words are 10 wide for each character and 20 high, which gives the numbers
    // below without a real font.
    page.Layout();  // the fresh pass makes the button and flows nothing
    ASSERT_EQ(e.buttonCount, 1);
    ASSERT_EQ(page.drawn.size(), 3u);  // "go ", the space after the tag, "more"
    Button& b = e.buttons[0];
    EXPECT_EQ(FindButtonByTag(e, b.tag), &b);

    // The forced pass now knows the button and gives its caption a place in the line. Left is 100
    // + 30 = 130 and right 130 + 40 = 170 in the window, while the image position stays in page
    // coordinates.
    page.Layout(true);
    // "go " is 30 wide, so the caption (40 x 20) starts at 30 on the first line.
    EXPECT_EQ(b.left, 130);
    EXPECT_EQ(b.top, 50);
    EXPECT_EQ(b.right, 170);
    EXPECT_EQ(b.bottom, 70);
    // Its face moves there too and draws it; the layout leaves the caption to the face.
    EXPECT_EQ(b.imageX, 30);
    EXPECT_EQ(b.imageY, 0);
    EXPECT_EQ(b.frameWidth, 40);
    EXPECT_EQ(b.frameHeight, 20);
    EXPECT_EQ(page.Find("Next"), nullptr);
    const testing::DrawnWord* more = page.Find("more");
    ASSERT_NE(more, nullptr);
    // 30 for "go ", 40 for the caption and 10 for the space make 80.
    EXPECT_EQ(more->x, 80);       // the space after the tag keeps its width
    EXPECT_EQ(e.buttonCount, 1);  // a forced pass makes no buttons
}

TEST(Buttons, FlowedCaptionFaceDrawsOverItsHitRectangle) {
    // Real fonts end to end: the caption's ink lies inside the hit rectangle.
    PageFixture page("Press <BUTTON text=Next class=1 q=1 color=00FF00> now", 620, 400);
    Engine& e = page.engine();
    e.pageArea.window = {100, 50, 720, 450};
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    // Two passes are needed: the fresh one makes the button, the forced one places its caption.
    // Only then does the face know where to draw.
    LayoutPage(e, false);
    LayoutPage(e, true);
    DrawButtonFaces(e, false, true);
    const Button& b = e.buttons[0];
    int32_t inkLeft = 1 << 30, inkRight = -1, inkTop = 1 << 30, inkBottom = -1;
    for (int32_t y = 0; y < 100; ++y) {
        for (int32_t x = 0; x < 620; ++x) {
            const uint32_t p = e.pageSurface.At(x, y) & 0xFFFFFFu;
            // Pixels with any red or blue belong to the white text around the caption. Darker
            // greens from smoothed edges are kept, so the box covers the whole caption.
            if ((p & 0xFF00FFu) != 0 || p == 0) continue;  // green ink only
            inkLeft = std::min(inkLeft, x);
            inkRight = std::max(inkRight, x);
            inkTop = std::min(inkTop, y);
            inkBottom = std::max(inkBottom, y);
        }
    }
    ASSERT_GE(inkRight, 0);
    // The ink was found in page coordinates, so the page's corner at (100, 50) is added before it
    // is compared with the rectangle in the window.
    EXPECT_GE(inkLeft + 100, b.left);
    EXPECT_LE(inkRight + 100, b.right);
    EXPECT_GE(inkTop + 50, b.top);
    EXPECT_LE(inkBottom + 50, b.bottom);
    // Rules out a rectangle collapsed to almost nothing.
    EXPECT_GT(b.right - b.left, 20);
}

}  // namespace
}  // namespace kel
