// Pages as an author writes them, rendered whole through the frame loop with DejaVu Sans:
// each one with and without a global button (so laid out by the fresh pass alone, or
// again by forced passes) must come out pixel for pixel the same, and show what was
// written: pictures in the flow beside the lines after them only, floats in their own
// column, captions on their own source lines apart, a lone long word at the left.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "../script/fixture.h"
#include "app/app.h"
#include "frame/compose.h"
#include "gfx/encoding.h"
#include "gfx/text.h"
#include "script/buttons.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {
namespace {

// The page area in the window, and the picture every case floats.
constexpr int32_t kLeft = 100, kTop = 50, kWidth = 600, kHeight = 400;
constexpr int32_t kPictureWidth = 100, kPictureHeight = 80;
constexpr uint32_t kPictureColour = 0x336699;

const std::string kConfig =
    "<SETPAGEBORDERS left=100 right=700 top=50 bottom=450>\n"
    "<ADDFONT name=\"DejaVu Sans\" size=18>\n"
    "<SETENGINE text>\n";
const std::string kGlobalButton = "<BUTTON abs x=0 y=0 sizex=60 sizey=20 text=Next class=1 q=1>\n";

// The page area of the window after enough frames for the page's fade to end.
struct Page {
    std::vector<uint32_t> pixels;  // kWidth x kHeight, page coordinates
    std::vector<Button> pageButtons;
    uint32_t At(int32_t x, int32_t y) const { return pixels[size_t(y) * kWidth + x] & 0xFFFFFF; }
    // Whether anything but the black background lies in the rectangle.
    bool InkIn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) const {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, kHeight); ++y)
            for (int32_t x = std::max(x0, 0); x < std::min(x1, kWidth); ++x)
                if (At(x, y) != 0) return true;
        return false;
    }
    // The leftmost column with ink in rows y0..y1, or kWidth.
    int32_t FirstInk(int32_t x0, int32_t y0, int32_t y1) const {
        for (int32_t x = x0; x < kWidth; ++x)
            if (InkIn(x, y0, x + 1, y1)) return x;
        return kWidth;
    }
};

uint64_t Fnv(const std::vector<uint32_t>& pixels) {
    uint64_t hash = 1469598103934665603ull;
    for (uint32_t p : pixels) {
        hash = (hash ^ (p & 0xFFFFFF)) * 1099511628211ull;
    }
    return hash;
}

// With `hover` the mouse rests on the global button for a while: its face changes, and
// the page is laid out again around it.
Page Render(const std::string& document, bool globalButton, bool hover = false) {
    testing::ScriptFixture fixture(
        {{"config.txt", kConfig + (globalButton ? kGlobalButton : "")},
         {"kel.txt", document},
         {"pic.bmp", testing::SolidBmp(kPictureWidth, kPictureHeight, kPictureColour)}});
    Engine& e = fixture.engine();
    EXPECT_TRUE(fixture.platform().CreateWindow(WindowStyle::Borderless));
    TextBuffer config = LoadText(e, "config.txt");
    RunScriptText(e, TextOf(config));
    BuildSurfaces(e);
    SealGlobalButtons(e);
    EXPECT_EQ(OpenDocument(e, "kel.txt", 0), 1);
    HandleWindowEvent(e, {EventKind::MouseMove, 1200, 1000});  // over nothing
    uint32_t tick = 100000;
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            tick += 21;
            fixture.platform().SetTick(tick);
            PaintFrame(e);
        }
    };
    frames(40);
    if (hover) {
        HandleWindowEvent(e, {EventKind::MouseMove, 10, 10});
        frames(5);
        HandleWindowEvent(e, {EventKind::MouseMove, 1200, 1000});
        frames(5);
    }
    Page page;
    page.pixels.resize(size_t(kWidth) * kHeight);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x)
            page.pixels[size_t(y) * kWidth + x] = e.backBuffer.At(kLeft + x, kTop + y);
    for (int32_t i = e.firstPageButton; i < e.buttonCount; ++i)
        page.pageButtons.push_back(e.buttons[i]);
    return page;
}

const std::string kWhite = "<FONT type=1 color=FFFFFF>";
const std::string kLong =
    "Harbour lights are drawn along the quay where the boats come in late, and every "
    "visitor finds the hall by the music that carries over the water at night. ";

struct Case {
    const char* name;
    std::string document;
    std::function<void(const Page&)> expect;
};

std::vector<Case> Cases() {
    return {
        {"a picture after a paragraph moves only the lines after it",
         kWhite + "A heading\r\n\r\n<IMAGE src=pic.bmp align=1>" + kLong + kLong,
         [](const Page& p) {
             int32_t top = 0;
             while (top < kHeight && p.At(0, top) != kPictureColour) ++top;
             ASSERT_LT(top, kHeight) << "no picture";
             // The heading's line lies above the picture and starts at the left edge.
             EXPECT_LT(p.FirstInk(0, 0, top), 4);
             // The picture is whole: nothing drawn over it.
             for (int32_t y = top; y < top + kPictureHeight; ++y)
                 for (int32_t x = 0; x < kPictureWidth; ++x)
                     ASSERT_EQ(p.At(x, y), kPictureColour) << x << "," << y;
             // Lines beside it start past its right edge and the margin.
             EXPECT_GE(p.FirstInk(kPictureWidth, top, top + kPictureHeight), kPictureWidth + 8);
         }},
        {"a float in the first column leaves the second alone",
         "<ARTICLE cols=2>" + kWhite + "<IMAGE src=pic.bmp x=0 y=0 align=1>" + kLong + kLong +
             kLong + kLong + kLong + kLong + kLong + kLong,
         [](const Page& p) {
             const int32_t second = (kWidth - 32 + 16) / 2 + 16;  // 308
             EXPECT_GE(p.FirstInk(kPictureWidth, 0, kPictureHeight), kPictureWidth + 8);
             // The second column holds text from its first line, at its own left edge.
             const int32_t x = p.FirstInk(second, 0, kPictureHeight);
             EXPECT_GE(x, second);
             EXPECT_LT(x, second + 6);
         }},
        {"captions on two source lines stay two words",
         kWhite + "Choose: <BUTTON text=\"Greetings\" class=1 q=1>\r\n"
                  "<BUTTON text=\"Leave\" class=1 q=6>\r\n",
         [](const Page& p) {
             ASSERT_EQ(p.pageButtons.size(), 2u);
             const Button& a = p.pageButtons[0];
             const Button& b = p.pageButtons[1];
             EXPECT_EQ(a.top, b.top);  // one line
             EXPECT_GE(b.left - a.right, 4) << "no space between the captions";
             EXPECT_FALSE(
                 p.InkIn(a.right - kLeft + 1, a.top - kTop, b.left - kLeft - 1, a.bottom - kTop));
         }},
        {"a full line of one word stays at the left",
         kWhite + std::string(30, 'w') + " " + std::string(20, 'm') + " follows",
         [](const Page& p) {
             // The w's and the m's are too wide for one line together.
             EXPECT_LT(p.FirstInk(0, 0, 24), 4);
             EXPECT_TRUE(p.InkIn(0, 24, 200, 48));  // the next words on the next line
         }},
        {"sixteen floats in three columns, some off the page",
         [] {
             std::string text = "<ARTICLE cols=3>" + kWhite;
             for (int i = 0; i < 16; ++i) {
                 const int x = (i * 97) % 700 - 50;  // from off the left to off the right
                 text += "<IMAGE src=pic.bmp x=" + std::to_string(x) +
                         " y=" + std::to_string((i * 53) % 420) +
                         " align=" + std::to_string(1 + i % 2) + ">" + kLong;
             }
             return text + "The end.";
         }(),
         [](const Page& p) {
             // Every column still holds text, and text reaches the page's lower half.
             const int32_t column = (kWidth - 48 + 16) / 3;
             for (int32_t c = 0; c < 3; ++c) {
                 const int32_t x = c * (column + 16);
                 EXPECT_TRUE(p.InkIn(x, 0, x + column, kHeight)) << "column " << c;
             }
             EXPECT_TRUE(p.InkIn(0, kHeight / 2, kWidth, kHeight));
         }},
    };
}

TEST(AuthoredPages, EachPageIsTheSameWithAndWithoutAGlobalButtonAndShowsWhatWasWritten) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        const Page fresh = Render(c.document, false);
        const Page forced = Render(c.document, true);
        const Page again = Render(c.document, true, true);
        EXPECT_TRUE(fresh.pixels == forced.pixels) << "the forced passes lay it out differently";
        EXPECT_TRUE(forced.pixels == again.pixels);
        c.expect(fresh);
        c.expect(forced);
    }
}

// Notepad's "Unicode": UTF-16 little-endian behind its mark, here written from UTF-8.
std::string AsUtf16(const std::string& utf8) {
    std::string out = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const Letter letter = DecodeLetter(utf8.data() + i, utf8.size() - i, TextEncoding::Utf8);
        char32_t c = letter.codePoint;
        i += static_cast<size_t>(letter.length);
        const auto unit = [&](char32_t u) {
            out += static_cast<char>(u & 0xFF);
            out += static_cast<char>((u >> 8) & 0xFF);
        };
        if (c >= 0x10000) {
            c -= 0x10000;
            unit(0xD800 + (c >> 10));
            unit(0xDC00 + (c & 0x3FF));
        } else {
            unit(c);
        }
    }
    return out;
}

TEST(AuthoredPages, AUtf16DocumentShowsAsItsUtf8Twin) {
    const std::string utf8 = kWhite +
                             "Zaproszenie na \xC5\x82\xC3\xB3"
                             "dk\xC4\x99 w \xC5\x81odzi. "
                             "\xCE\x9A\xCE\xB1\xCE\xBB\xCF\x8E\xCF\x82 "
                             "\xCE\xAE\xCF\x81\xCE\xB8\xCE\xB1\xCF\x84\xCE\xB5.\r\n"
                             "<IMAGE src=pic.bmp align=2>" +
                             kLong;
    const Page twin = Render(utf8, false);
    const Page wide = Render(AsUtf16(utf8), false);
    EXPECT_TRUE(twin.InkIn(0, 0, kWidth, 30));
    EXPECT_TRUE(wide.pixels == twin.pixels);
}

// A page that flows, justifies and steps colours the way it always has: a float left at
// the top, a caption in the text, a paragraph break, a float right further down, CTEXT
// and a page break, in one column. Its pixels are those the fresh pass gave before floats
// were bound to their columns and captions to their line breaks (a different FreeType may
// change them: then take the new value from a build of that time).
TEST(AuthoredPages, APageTheOriginalLaysOutWellIsUnchanged) {
    const std::string document = kWhite + "<CTEXT INC=000010><IMAGE src=pic.bmp x=0 y=0 align=1>" +
                                 kLong + "Read <BUTTON text=more class=1 q=1> here.\r\n\r\n" +
                                 kLong + "<IMAGE src=pic.bmp align=2>" + kLong + kLong +
                                 "<NEXTPAGE>Page two";
    const Page fresh = Render(document, false);
    EXPECT_EQ(Fnv(fresh.pixels), 0x63b77c0128c9c5b0u) << std::hex << Fnv(fresh.pixels);
}

}  // namespace
}  // namespace kel
