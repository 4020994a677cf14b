/*
 * Drives the two halves of a frame, StepLayers and then ComposeFrame, on an Engine with a headless
 * platform and checks the pixels that were presented. Build lays out a page and a status strip and
 * hands over a background; the tests then paint the surfaces, set the fade levels and read the
 * result back through Shown. Expected fades come from Blend, applied frame by frame to the last
 * expected value. Later tests build surfaces from odd rectangles, mix one bitmap at many alphas,
 * and run the same path from script text in an archive.
 */
#include "frame/compose.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "platform/platform.h"
#include "render_fixtures.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {
namespace {

// Mixes s over d byte by byte, the top byte included. Adding 127 before the division rounds to the
// nearest value: 240 over 16 at a = 8 gives (1920 + 3952 + 127) / 255 = 23. At a = 0 the result is
// exactly d and at a = 255 exactly s, so the tests compare pixels without a tolerance.
uint32_t Blend(uint32_t s, uint32_t d, uint32_t a) {
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8) {
        const uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
        out |= ((sc * a + dc * (255 - a) + 127) / 255) << sh;
    }
    return out;
}

// The frame as the platform was handed it.
uint32_t Shown(const HeadlessPlatform& platform, int32_t x, int32_t y) {
    return platform.Screen().at(static_cast<size_t>(y) * kClientWidth + x);
}

// A picture whose pixels tell their own place: red is the low byte of x and green that of y, so
// (300, 400) is 0xFF2C905A. The pattern repeats every 256 pixels both ways, so a shift by a
// multiple of 256 would go unseen.
Picture Gradient(int32_t w, int32_t h) {
    auto p = std::make_unique<Surface>(CreateDibSurface(w, h));
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            p->At(x, y) = 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x5A;
        }
    }
    return p;
}

class ComposeTest : public ::testing::Test {
  protected:
    // Declared before the engine, which keeps its address; members are destroyed in reverse order,
    // so the engine goes first.
    HeadlessPlatform platform;
    Engine engine{&platform, nullptr};

    // A text engine with a page at (100, 80)-(420, 280) and a status strip below it.
    void Build(Picture background) {
        // The window is left, top, right, bottom with the last two exclusive, hence 320 x 200; the
        // status area is x, y, width, height.
        engine.pageArea.window = {100, 80, 420, 280};
        engine.pageArea.page = {0, 0, 320, 200};
        engine.statusArea = {100, 300, 320, 24, 0, 0};
        // The background has to be in place before BuildSurfaces, which takes it over and copies
        // the part under the status strip into the strip's surface. Tests that want a strip of
        // their own must therefore paint it after Build.
        engine.pendingBackground = std::move(background);
        BuildSurfaces(engine);
        engine.effectFlags = kEffectText;
    }
    // One step of the layers and the frame drawn from it.
    void Frame() {
        StepLayers(engine);
        ComposeFrame(engine);
    }
};

TEST_F(ComposeTest, BackgroundAtTheOriginAndThePageOverIt) {
    Build(Gradient(600, 500));
    EXPECT_FALSE(engine.pendingBackground);
    FillRect(engine.pageSurface, 0, 0, 320, 200, 0xFF224466u);
    // Starting opaque shows the layers as they are; a level of 0 would start a fade from the black
    // back buffer.
    engine.pageFadeLevel = kFadeOpaque;
    engine.statusFadeLevel = kFadeOpaque;
    Frame();
    ASSERT_EQ(platform.Log().presents, 1);
    // Made a second time because the first copy was moved into the engine.
    const Picture expected = Gradient(600, 500);
    // The probes straddle the edges: column 99 is still background and 100 is page, (419, 279) is
    // the last page pixel and 420 is background again. Past the 600 x 500 picture the frame is
    // black.
    struct Probe {
        int32_t x, y;
        uint32_t want;
    } const probes[] = {
        {0, 0, expected->At(0, 0)},
        {599, 0, expected->At(599, 0)},
        {0, 499, expected->At(0, 499)},
        {99, 80, expected->At(99, 80)},
        {100, 80, 0xFF224466u},
        {419, 279, 0xFF224466u},
        {420, 279, expected->At(420, 279)},
        {600, 0, 0xFF000000u},
        {0, 500, 0xFF000000u},
        {1279, 1023, 0xFF000000u},
    };
    for (const Probe& p : probes) EXPECT_EQ(Shown(platform, p.x, p.y), p.want) << p.x << "," << p.y;
    // The status strip took the background under it.
    EXPECT_EQ(engine.statusSurface.At(0, 0), expected->At(100, 300));
    EXPECT_EQ(engine.statusSurface.At(319, 23), expected->At(419, 323));
}

TEST_F(ComposeTest, PageFadeTakes32FramesThenCopiesExactly) {
    Build(nullptr);
    // Red rises, green falls and blue differs by one, so an error of direction or of rounding
    // shows in one of the channels.
    const uint32_t oldPage = 0xFF10E080u, newPage = 0xFFF0207Fu;
    FillRect(engine.pageSurface, 0, 0, 320, 200, oldPage);
    engine.pageFadeLevel = kFadeOpaque;
    engine.statusFadeLevel = kFadeOpaque;
    Frame();
    ASSERT_EQ(Shown(platform, 200, 100), oldPage);

    FillRect(engine.pageSurface, 0, 0, 320, 200, newPage);
    engine.pageFadeLevel = 0;  // a page change
    // Each step mixes the new page into the frame last shown, not into the old page, so the
    // expected value is carried along. Red goes 16, 16, 23, 37: at alpha 16 it is (240 * 16 + 23 *
    // 239 + 127) / 255 = 37.
    uint32_t expected = oldPage;
    for (int frame = 0; frame < 32; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        // Something drawn over the page last frame (jumpy text, say) is part of the base.
        engine.backBuffer.At(101, 81) = 0x00FFFFFFu;
        const uint32_t under = engine.backBuffer.At(101, 81);
        Frame();
        // The alpha is the level before this frame raised it: 0 on the first frame and 248 on the
        // 32nd. Mixing alone therefore stops short of the new page.
        expected = Blend(newPage, expected, 8 * frame);
        EXPECT_EQ(Shown(platform, 200, 100), expected);
        EXPECT_EQ(Shown(platform, 101, 81), Blend(newPage, under, 8 * frame));
        EXPECT_EQ(Shown(platform, 50, 50), 0xFF000000u);
        EXPECT_EQ(engine.pageFadeLevel, 8 * (frame + 1));
        if (frame == 0) {
            EXPECT_EQ(Shown(platform, 200, 100), oldPage);
        }
    }
    // The level now stands at 8 * 32 = 256, so this 33rd frame copies the page instead of mixing
    // it.
    Frame();
    EXPECT_EQ(Shown(platform, 200, 100), newPage);
    EXPECT_EQ(Shown(platform, 101, 81), newPage);
    EXPECT_EQ(engine.pageFadeLevel, kFadeOpaque);
    // Once opaque, the base is the background again: stray pixels outside go away.
    engine.backBuffer.At(50, 50) = 0x12345678u;
    MarkDamage(engine.backBuffer, 50, 50, 1, 1);  // a write past the surface operations
    Frame();
    EXPECT_EQ(Shown(platform, 50, 50), 0xFF000000u);
}

TEST_F(ComposeTest, StatusFadeRestartsAlone) {
    Build(Gradient(1280, 1024));
    FillRect(engine.pageSurface, 0, 0, 320, 200, 0xFF336699u);
    // The top bytes are 0 here, unlike the page's, and have to come through the mixing as 0.
    const uint32_t oldStrip = 0x00C0C0C0u, newStrip = 0x00204060u;
    FillRect(engine.statusSurface, 0, 0, 320, 24, oldStrip);
    const char* text = "Reading...";
    engine.currentStatusText = text;
    engine.pageFadeLevel = kFadeOpaque;
    engine.statusFadeLevel = kFadeOpaque;
    Frame();
    ASSERT_EQ(Shown(platform, 110, 310), oldStrip);

    FillRect(engine.statusSurface, 0, 0, 320, 24, newStrip);
    engine.statusFadeLevel = 0;  // a new status text
    // The same running mix as for a page: red falls from 192 to (32 * 8 + 192 * 247 + 127) / 255 =
    // 187 on the second frame.
    uint32_t expected = oldStrip;
    const Picture background = Gradient(1280, 1024);
    for (int frame = 0; frame < 32; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame + 1));
        engine.backBuffer.At(700, 700) = 0x01020304u;  // outside both rectangles
        Frame();
        expected = Blend(newStrip, expected, 8 * frame);
        EXPECT_EQ(Shown(platform, 110, 310), expected);
        EXPECT_EQ(Shown(platform, 200, 100), 0xFF336699u);
        EXPECT_EQ(Shown(platform, 700, 700), background->At(700, 700));
        EXPECT_EQ(engine.pageFadeLevel, kFadeOpaque);
        EXPECT_EQ(engine.statusFadeLevel, 8 * (frame + 1));
    }
    Frame();
    EXPECT_EQ(Shown(platform, 110, 310), newStrip);
}

TEST_F(ComposeTest, NoStatusTextNoStrip) {
    Build(Gradient(1280, 1024));
    // A red that would show at once if the strip were drawn although no status text is set.
    FillRect(engine.statusSurface, 0, 0, 320, 24, 0x00FF0000u);
    // As SETENGINE text does when it turns the text engine on.
    BitBlt(engine.backBuffer, 0, 0, kClientWidth, kClientHeight, engine.backgroundSurface, 0, 0);
    engine.pageFadeLevel = kFadeOpaque;
    engine.statusFadeLevel = 0;
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(Shown(platform, 110, 310), Gradient(1280, 1024)->At(110, 310));
    // Without a text the level is not raised either, so a later text can still fade in from 0.
    EXPECT_EQ(engine.statusFadeLevel, 0);
}

TEST_F(ComposeTest, WithoutStatusTextTheStripAreaShowsTheBackground) {
    Build(Gradient(1280, 1024));
    // The back buffer starts black; no status text is ever set, so no status fade runs.
    engine.pageFadeLevel = kFadeOpaque;
    engine.statusFadeLevel = 0;
    // Unlike the test above, nothing copied the background into the back buffer first; this one
    // frame has to bring it into the strip's area too.
    Frame();
    const Picture background = Gradient(1280, 1024);
    for (const auto& [x, y] : {std::pair{100, 300}, std::pair{250, 312}, std::pair{419, 323}}) {
        EXPECT_EQ(Shown(platform, x, y), background->At(x, y)) << x << "," << y;
    }
}

TEST_F(ComposeTest, WithoutTextTheBackBufferIsKept) {
    Build(Gradient(1280, 1024));
    engine.effectFlags = 0;
    // Fills first and sets the single pixel afterwards, as the fill would wipe it. With the text
    // flag off neither background nor page is laid over the back buffer, so both survive three
    // frames.
    FillRect(engine.backBuffer, 0, 0, kClientWidth, kClientHeight, 0xFF000000u);  // CLS
    engine.backBuffer.At(5, 5) = 0x00ABCDEFu;
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(platform.Log().presents, 3);
    EXPECT_EQ(Shown(platform, 5, 5), 0x00ABCDEFu);
    EXPECT_EQ(Shown(platform, 6, 5), 0xFF000000u);
    EXPECT_EQ(Shown(platform, 1000, 1000), 0xFF000000u);
    EXPECT_EQ(engine.pageFadeLevel, 0);
    EXPECT_FALSE(engine.closeRequested);
}

TEST_F(ComposeTest, ExitPresentsTheFrameThenAsksToClose) {
    Build(nullptr);
    engine.effectFlags = kEffectExit;
    engine.backBuffer.At(3, 4) = 0x00112233u;
    Frame();
    // The closing frame still goes out: the request is raised together with the present, not in
    // place of it.
    EXPECT_EQ(platform.Log().presents, 1);
    EXPECT_EQ(Shown(platform, 3, 4), 0x00112233u);
    EXPECT_TRUE(engine.closeRequested);
}

TEST(BuildSurfaces, SizesFromTheConfiguration) {
    // Page rectangles are edges, status areas are sizes. The third case has 100 - 500 = -400 for a
    // width and comes out empty; so does the fourth, whose edges lie further apart than an int can
    // hold. The last reaches off the window on two sides and keeps its full size, 100 - (-100) =
    // 200.
    struct Case {
        Rect page;
        StatusArea status;
        int32_t pageW, pageH, statusW, statusH;
    } const cases[] = {
        {{0, 0, 1280, 1024}, {0, 1000, 1280, 24}, 1280, 1024, 1280, 24},
        {{0, 0, 0, 0}, {0, 0, 0, 0}, 0, 0, 0, 0},
        {{500, 400, 100, 100}, {0, 0, -5, 10}, 0, 0, 0, 0},
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, 0, 0, 0, 0},
        {{-100, -50, 100, 50}, {1200, 1000, 200, 100}, 200, 100, 200, 100},
    };
    const Picture reference = Gradient(1280, 1024);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.page.left) + "," + std::to_string(c.page.top));
        HeadlessPlatform platform;
        Engine engine(&platform, nullptr);
        engine.pageArea.window = c.page;
        engine.statusArea = c.status;
        // A copy for each case, since the engine takes its background away and the reference is
        // still needed for comparison.
        engine.pendingBackground = std::make_unique<Surface>(*reference);
        BuildSurfaces(engine);
        EXPECT_EQ(engine.pageSurface.width, c.pageW);
        EXPECT_EQ(engine.pageSurface.height, c.pageH);
        EXPECT_EQ(engine.statusSurface.width, c.statusW);
        EXPECT_EQ(engine.statusSurface.height, c.statusH);
        EXPECT_EQ(engine.backBuffer.width, kClientWidth);
        EXPECT_EQ(engine.backBuffer.height, kClientHeight);
        if (c.statusW > 0) {
            // Parts of the strip off the window stay as made.
            EXPECT_EQ(engine.statusSurface.At(0, 0), reference->At(c.status.x, c.status.y));
        }
        // Fading frames over such surfaces stay inside them.
        engine.effectFlags = kEffectText | kEffectScroll | kEffectJumpy | kEffectSlideshow;
        engine.currentStatusText = "x";
        for (int i = 0; i < 3; ++i) {
            StepLayers(engine);
            ComposeFrame(engine);
        }
        EXPECT_EQ(platform.Log().presents, 3);
    }
}

// The table follows from reading alpha as a signed 16-bit number: from 256 up it copies, below
// that the low byte is the alpha. So 65536 + 10 mixes at 10, 65536 + 256 copies, and -200 mixes at
// 256 - 200 = 56.
TEST(DrawBitmapAlpha, CopiesFrom256AndBlendsTheLowByteBelow) {
    Surface bitmap = CreateDibSurface(4, 4);
    FillRect(bitmap, 0, 0, 4, 4, 0x80F01020u);
    const uint32_t ground = 0x10203040u;
    struct Case {
        int32_t alpha;
        uint32_t want;
    } const cases[] = {
        {256, 0x80F01020u},
        {300, 0x80F01020u},
        {32767, 0x80F01020u},
        {0, ground},
        {255, 0x80F01020u},
        {128, Blend(0x80F01020u, ground, 128)},
        {-1, 0x80F01020u},
        {-200, Blend(0x80F01020u, ground, 56)},
        {65536 + 10, Blend(0x80F01020u, ground, 10)},
        {65536 + 256, 0x80F01020u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alpha);
        Surface target = CreateDibSurface(6, 6);
        FillRect(target, 0, 0, 6, 6, ground);
        DrawBitmapAlpha(target, 1, 2, bitmap, 1, 1, 3, 3, c.alpha);
        EXPECT_EQ(target.At(1, 2), c.want);
        EXPECT_EQ(target.At(3, 4), c.want);
        EXPECT_EQ(target.At(4, 4), ground);  // the source rectangle ends at column 3
        EXPECT_EQ(target.At(0, 2), ground);
    }
}

// Through the interpreter and a real data file, as start-up runs it.
TEST(ComposeFromScripts, BackgroundFadeAndCls) {
    const auto pixel = [](int x, int y) {
        return 0xFF000000u | uint32_t(x & 0xFF) << 16 | uint32_t(y & 0xFF) << 8 | 0x11;
    };
    fixtures::TempArchive data({
        {"bg.png", fixtures::Png(1280, 1024, pixel), Packing::kPlain},
        fixtures::Text("config.txt",
                       "<BACKGROUND src=bg.png>\n"
                       "<SETPAGEBORDERS left=200 top=150 right=1000 bottom=850>\n"
                       "<SETENGINE text>\n"),
        fixtures::Text("kel.txt", "Some words on the first page."),
    });
    ASSERT_TRUE(data.source());
    HeadlessPlatform platform;
    Engine engine(&platform, data.source());
    TextBuffer config = LoadText(engine, "config.txt");
    ASSERT_TRUE(config);
    // The script has to run before BuildSurfaces, because it sets the background and the borders
    // the surfaces are sized from: 1000 - 200 = 800 by 850 - 150 = 700.
    RunScriptText(engine, TextOf(config));
    BuildSurfaces(engine);
    OpenDocument(engine, "kel.txt", 0);
    ASSERT_EQ(engine.pageSurface.width, 800);
    ASSERT_EQ(engine.pageSurface.height, 700);
    for (int frame = 1; frame <= 33; ++frame) {
        StepLayers(engine);
        ComposeFrame(engine);
        EXPECT_EQ(engine.pageFadeLevel, std::min(8 * frame, kFadeOpaque));
    }
    struct Probe {
        int32_t x, y;
    } const outside[] = {{0, 0}, {199, 149}, {1279, 0}, {0, 1023}, {1000, 850}, {1279, 1023}};
    for (const Probe& p : outside) {
        EXPECT_EQ(Shown(platform, p.x, p.y), pixel(p.x, p.y)) << p.x << "," << p.y;
    }
    // The 33rd frame shows the page exactly.
    for (const Probe& p : {Probe{200, 150}, Probe{999, 849}, Probe{600, 500}}) {
        // Window coordinates less the page's origin give the place on the page surface.
        EXPECT_EQ(Shown(platform, p.x, p.y), engine.pageSurface.At(p.x - 200, p.y - 150));
    }

    // With the text engine off, CLS leaves a black frame.
    RunScriptText(engine, "<SETENGINE>\n<CLS>\n");
    StepLayers(engine);
    ComposeFrame(engine);
    // The mask leaves out the top byte; black is a matter of the three colour bytes here.
    for (const Probe& p : outside) EXPECT_EQ(Shown(platform, p.x, p.y) & 0xFFFFFFu, 0u);
    EXPECT_EQ(Shown(platform, 600, 500) & 0xFFFFFFu, 0u);
}

}  // namespace
}  // namespace kel
