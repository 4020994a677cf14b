// Whole frames over a small data file: configuration, first document, the frame
// loop's compose, button and animation steps, and a click on a caption that the
// forced layout flowed into the text.
#include <gtest/gtest.h>

#include "../script/fixture.h"
#include "app/app.h"
#include "frame/compose.h"
#include "script/buttons.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {
namespace {

using testing::ScriptFixture;

class Frames {
  public:
    explicit Frames(const testing::Entries& entries) : fixture_(entries) {
        Engine& e = fixture_.engine();
        EXPECT_TRUE(fixture_.platform().CreateWindow(WindowStyle::Borderless));
        TextBuffer config = LoadText(e, "config.txt");
        RunScriptText(e, TextOf(config));
        BuildSurfaces(e);
        SealGlobalButtons(e);
        EXPECT_EQ(OpenDocument(e, "kel.txt", 0), 1);
        HandleWindowEvent(e, {EventKind::MouseMove, 900, 900});  // over nothing
    }

    Engine& engine() { return fixture_.engine(); }

    void Run(int frames) {
        for (int i = 0; i < frames; ++i) {
            tick_ += 21;
            fixture_.platform().SetTick(tick_);
            PaintFrame(engine());
        }
    }

    void ClickAt(int32_t x, int32_t y) {
        HandleWindowEvent(engine(), {EventKind::MouseMove, x, y});
        HandleWindowEvent(engine(), {EventKind::LeftButton, x, y});
    }

  private:
    ScriptFixture fixture_;
    uint32_t tick_ = 100000;
};

const testing::Entries kPresentation = {
    {"config.txt",
     "<SETPAGEBORDERS left=100 right=700 top=50 bottom=450>\n"
     "<STATUS x=100 y=460 width=600 height=20>\n"
     "<SETENGINE text>\n"
     "<BUTTON abs x=0 y=0 sizex=40 sizey=20 text=Next class=1 q=1 status=\"Turn the page\">\n"},
    {"kel.txt",
     "<ARTICLE status=\"First page\">Read <BUTTON text=more class=1 q=3 data=two.txt> "
     "here<NEXTPAGE>Page two"},
    {"two.txt", "Second document"},
};

TEST(Frames, ClickOnAFlowedCaptionOpensItsDocument) {
    Frames frames(kPresentation);
    Engine& e = frames.engine();
    frames.Run(3);
    ASSERT_EQ(e.buttonCount, 2);
    const Button& caption = e.buttons[1];
    // Flowed into the first line, in window coordinates inside the page area.
    EXPECT_GE(caption.left, 100);
    EXPECT_GT(caption.right, caption.left);
    EXPECT_GE(caption.top, 50);
    EXPECT_LT(caption.bottom, 450);
    EXPECT_STREQ(e.currentStatusText, CurrentPageEntry(e)->status);
    EXPECT_STREQ(e.currentStatusText, "First page");

    frames.ClickAt((caption.left + caption.right) / 2, (caption.top + caption.bottom) / 2);
    frames.Run(1);
    EXPECT_EQ(e.documents.count, 2);
    EXPECT_STREQ(CurrentDocument(e)->name, "two.txt");
    EXPECT_EQ(e.pageFadeLevel, 0);
}

TEST(Frames, GlobalButtonAndPageHalvesTurnPages) {
    Frames frames(kPresentation);
    Engine& e = frames.engine();
    frames.Run(2);
    frames.ClickAt(20, 10);  // the global button: next page
    frames.Run(1);
    EXPECT_EQ(CurrentDocument(e)->page, 1);
    EXPECT_STREQ(e.currentStatusText, e.buttons[0].status);  // still under the mouse
    frames.Run(2);
    frames.ClickAt(150, 200);  // the page's left half: back
    frames.Run(1);
    EXPECT_EQ(CurrentDocument(e)->page, 0);
    frames.Run(2);
    frames.ClickAt(650, 200);  // the right half: on
    frames.Run(1);
    EXPECT_EQ(CurrentDocument(e)->page, 1);
}

const testing::Entries kWithoutButtons = {
    {"config.txt",
     "<SETPAGEBORDERS left=100 right=700 top=50 bottom=450>\n"
     "<STATUS x=100 y=460 width=600 height=20>\n<SETENGINE text>\n"},
    {"kel.txt", "<ARTICLE status=\"First page\">Page one<NEXTPAGE>Page two"},
};

TEST(Frames, WithoutButtonsAClickInAPageHalfTurnsThePage) {
    Frames frames(kWithoutButtons);
    Engine& e = frames.engine();
    frames.Run(3);
    ASSERT_EQ(e.buttonCount, 0);
    EXPECT_STREQ(e.currentStatusText, "First page");
    frames.ClickAt(650, 200);
    frames.Run(1);
    EXPECT_EQ(CurrentDocument(e)->page, 1);
    frames.Run(2);
    frames.ClickAt(150, 200);
    frames.Run(1);
    EXPECT_EQ(CurrentDocument(e)->page, 0);
}

// A strip of four 100 x 50 frames, each its own colour.
std::string Strip() {
    return testing::MakeBmp(400, 50, [](int x, int) {
        const uint32_t colours[4] = {0x112233, 0x445566, 0x778899, 0xAABBCC};
        return colours[x / 100];
    });
}

TEST(Frames, PageButtonFaceLiesOnItsHitRectangleWithoutGlobalButtons) {
    Frames frames({kWithoutButtons[0],
                   {"strip.bmp", Strip()},
                   {"kel.txt", "<BUTTON x=20 y=30 src=strip.bmp frames=4 class=1 q=1>Text"}});
    Engine& e = frames.engine();
    frames.Run(40);  // past the page's fade
    ASSERT_EQ(e.buttonCount, 1);
    const Button& b = e.buttons[0];
    EXPECT_EQ(b.left, 120);
    EXPECT_EQ(b.top, 80);
    EXPECT_EQ(b.right, 220);
    EXPECT_EQ(b.bottom, 130);
    // The first frame's colour fills the rectangle and stops at its edges (the right and
    // bottom edges belong to the rectangle but lie one past the picture).
    const Surface& back = e.backBuffer;
    for (int32_t y = b.top; y < b.bottom; ++y) {
        for (int32_t x = b.left; x < b.right; ++x) ASSERT_EQ(back.At(x, y) & 0xFFFFFFu, 0x112233u);
    }
    EXPECT_NE(back.At(b.left - 1, b.top) & 0xFFFFFFu, 0x112233u);
    EXPECT_NE(back.At(b.left, b.top - 1) & 0xFFFFFFu, 0x112233u);
    EXPECT_NE(back.At(b.right, b.top) & 0xFFFFFFu, 0x112233u);
    EXPECT_NE(back.At(b.left, b.bottom) & 0xFFFFFFu, 0x112233u);
}

TEST(Frames, CaptionWithoutXYIsDrawnInTheTextWithoutGlobalButtons) {
    Frames frames({kWithoutButtons[0],
                   {"kel.txt", "Press <BUTTON text=here class=1 q=1 color=00FF00> to go on"}});
    Engine& e = frames.engine();
    frames.Run(40);
    ASSERT_EQ(e.buttonCount, 1);
    const Button& b = e.buttons[0];
    EXPECT_GT(b.left, 100);  // flowed after "Press ", not at the page's corner
    EXPECT_GT(b.right, b.left);
    int32_t green = 0, outside = 0;
    for (int32_t y = 0; y < kClientHeight; ++y) {
        for (int32_t x = 0; x < kClientWidth; ++x) {
            const uint32_t p = e.backBuffer.At(x, y) & 0xFFFFFFu;
            if (p == 0 || (p & 0xFF00FFu) != 0) continue;
            ++green;
            if (!ButtonHit(b, x, y)) ++outside;
        }
    }
    EXPECT_GT(green, 0);
    EXPECT_EQ(outside, 0);
}

// The page as it comes out with a global button (every frame a forced pass) and
// without one (only the fresh pass).
std::pair<std::vector<uint32_t>, std::vector<uint32_t>> PageWithAndWithoutGlobalButton(
    const std::string& page, const testing::Entries& more = {}) {
    std::pair<std::vector<uint32_t>, std::vector<uint32_t>> pixels;
    for (const bool global : {true, false}) {
        testing::Entries entries = {
            {"config.txt",
             std::string("<SETPAGEBORDERS left=100 right=700 top=50 bottom=450>\n<SETENGINE text>\n"
                         "<FONT type=0>\n") +
                 (global ? "<BUTTON abs x=0 y=0 sizex=40 sizey=20 text=G class=1 q=1>\n" : "")},
            {"kel.txt", page}};
        entries.insert(entries.end(), more.begin(), more.end());
        Frames frames(entries);
        frames.Run(5);
        (global ? pixels.first : pixels.second) = frames.engine().pageSurface.pixels;
    }
    return pixels;
}

TEST(Frames, APageComesOutTheSameWithAndWithoutGlobalButtons) {
    // A picture button, a caption flowed into the text, a letter before a line end.
    const auto [with, without] = PageWithAndWithoutGlobalButton(
        "<BUTTON x=20 y=300 src=strip.bmp frames=4 class=1 q=1>Words on a page that is laid "
        "out once without global buttons and every frame with one. Press <BUTTON text=here "
        "class=1 q=1 color=00FF00> to go on, or read a\r\nlittle more.",
        {{"strip.bmp", Strip()}});
    ASSERT_FALSE(with.empty());
    EXPECT_EQ(with, without);
}

TEST(Frames, TiffBackgroundIsShown) {
    // Left half orange, right half teal, under a page that holds one word.
    const std::string tiff = testing::MakeTiff(
        kClientWidth, 8, [](int x, int) { return x < kClientWidth / 2 ? 0xFF8000u : 0x008080u; });
    Frames frames({{"config.txt",
                    "<SETPAGEBORDERS left=100 right=700 top=50 bottom=450>\n"
                    "<BACKGROUND src=back.tif>\n<SETENGINE text>\n"},
                   {"back.tif", tiff},
                   {"kel.txt", "Word"}});
    frames.Run(40);
    const Surface& back = frames.engine().backBuffer;
    EXPECT_EQ(back.At(10, 4) & 0xFFFFFFu, 0xFF8000u);
    EXPECT_EQ(back.At(kClientWidth - 10, 4) & 0xFFFFFFu, 0x008080u);
    EXPECT_EQ(back.At(10, 20) & 0xFFFFFFu, 0u);  // below the picture
}

}  // namespace
}  // namespace kel
