#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include <string>
#include <vector>

#include "page_fixture.h"
#include "script/document.h"

namespace kel {
namespace {

using testing::DrawnWord;
using testing::PageFixture;

struct Placed {
    std::string text;
    int32_t x;
    int32_t y;
};

std::vector<Placed> Positions(const std::vector<DrawnWord>& drawn) {
    std::vector<Placed> out;
    for (const auto& d : drawn) out.push_back({d.text, d.x, d.y});
    return out;
}

void ExpectPlaced(const std::vector<DrawnWord>& drawn, const std::vector<Placed>& expected,
                  const std::string& label) {
    const auto actual = Positions(drawn);
    ASSERT_EQ(actual.size(), expected.size()) << label;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(actual[i].text, expected[i].text) << label << " word " << i;
        EXPECT_EQ(actual[i].x, expected[i].x) << label << " word " << i;
        EXPECT_EQ(actual[i].y, expected[i].y) << label << " word " << i;
    }
}

struct WordCase {
    const char* label;
    const char* text;
    int32_t width;
    std::vector<Placed> expected;
};

TEST(Layout, BreaksJustifiesAndJoinsLines) {
    const WordCase cases[] = {
        // 30 + 30 + 30 placed, dddd does not fit: scale 125 / 90, cc ends at 125.
        {"justified",
         "aa bb cc dddd",
         125,
         {{"aa ", 0, 20}, {"bb ", 41, 20}, {"cc", 105, 20}, {"dddd", 0, 40}}},
        {"CR LF joins",
         "one two\r\nthree",
         620,
         {{"one ", 0, 20}, {"two ", 40, 20}, {"three", 80, 20}}},
        {"one empty line", "aa\r\n\r\nbb", 620, {{"aa", 0, 20}, {"bb", 0, 40}}},
        {"two empty lines", "aa\r\n\r\n\r\nbb", 620, {{"aa", 0, 20}, {"bb", 0, 60}}},
        {"line feeds only", "aa\nbb\ncc", 620, {{"aa", 0, 20}, {"bb", 20, 20}, {"cc", 40, 20}}},
        {"tab joins", "aa\tbb", 620, {{"aa", 0, 20}, {"bb", 20, 20}}},
        // The room left is exactly bbbb's width: it does not fit, so the line is full;
        // its only word stays at the left rather than stand alone at the right edge.
        {"exact room", "aaaaa bbbb", 100, {{"aaaaa", 0, 20}, {"bbbb", 0, 40}}},
        {"one more pixel", "aaaaa bbbb", 101, {{"aaaaa ", 0, 20}, {"bbbb", 60, 20}}},
        // The line before a word wider than any line is not full: left as placed.
        {"line before a word too wide",
         "aaa bbbbbbb cc",
         50,
         {{"aaa", 0, 20}, {"bbbbb", 0, 40}, {"bb", 0, 60}, {"cc", 0, 80}}},
        // A one-letter word before a line end stays on its line, in every pass alike.
        {"short word before CR", "ab c\r\nd", 620, {{"ab ", 0, 20}, {"c ", 30, 20}, {"d", 50, 20}}},
        {"upper bytes", "\xe9t\xe9 caf\xe9", 620, {{"\xe9t\xe9 ", 0, 20}, {"caf\xe9", 40, 20}}},
        {"paragraph end left-aligned",
         "aa bb cc dddd\r\n\r\nee",
         125,
         {{"aa ", 0, 20}, {"bb ", 41, 20}, {"cc", 105, 20}, {"dddd", 0, 40}, {"ee", 0, 60}}},
        {"page break left-aligned", "aa bb<NEXTPAGE> cc", 125, {{"aa ", 0, 20}, {"bb", 30, 20}}},
        // Spaces after a tag are a word of their own: the gap stays.
        {"space after a tag",
         "aa<FONT type=0> bb",
         620,
         {{"aa", 0, 20}, {" ", 20, 20}, {"bb", 30, 20}}},
        // ... but one gap only, no indent, never the word set flush right.
        {"spaces both sides of a tag",
         "aa <FONT type=0> bb",
         620,
         {{"aa ", 0, 20}, {"bb", 30, 20}}},
        {"tag at a paragraph's start",
         "aa\r\n\r\n<FONT type=0> bb",
         620,
         {{"aa", 0, 20}, {"bb", 0, 40}}},
        {"space after a tag last on a full line",
         "aaa bbb<FONT type=0> ccccc",
         80,
         {{"aaa ", 0, 20}, {"bbb", 50, 20}, {"ccccc", 0, 40}}},
        {"tag before the word that does not fit",
         "aaa bbb <FONT type=0>ccccc",
         90,
         {{"aaa ", 0, 20}, {"bbb", 60, 20}, {"ccccc", 0, 40}}},
    };
    for (const auto& c : cases) {
        PageFixture page(c.text, c.width, 400);
        page.Layout();
        ExpectPlaced(page.drawn, c.expected, c.label);
    }
}

TEST(Layout, CarriageReturnBecomesASpaceInTheText) {
    PageFixture page("one two\r\nthree", 620, 400);
    page.Layout();
    EXPECT_EQ(std::string(page.text()), "one two \nthree");
    page.Layout(true);  // a second pass sees the space and lays out the same
    ExpectPlaced(page.drawn, {{"one ", 0, 20}, {"two ", 40, 20}, {"three", 80, 20}}, "forced");
}

TEST(Layout, ThreeColumnsOnA620PixelPage) {
    // Two lines of 20 fill a column 40 high; six paragraphs fill three columns.
    PageFixture page(
        "<ARTICLE cols=3>aa\r\n\r\nbb\r\n\r\ncc\r\n\r\ndd\r\n\r\nee\r\n\r\nff\r\n\r\ngg", 620, 40);
    const char* next = page.Layout();
    ExpectPlaced(page.drawn,
                 {{"aa", 0, 20},
                  {"bb", 0, 40},
                  {"cc", 212, 20},
                  {"dd", 212, 40},
                  {"ee", 424, 20},
                  {"ff", 424, 40}},
                 "columns");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(page.document().pages[1].start, next);
    EXPECT_EQ(page.document().pages[1].columns, 3);
    ASSERT_TRUE(NextPage(page.engine()));
    page.Layout();
    ExpectPlaced(page.drawn, {{"gg", 0, 20}}, "next page");
}

TEST(Layout, LaterPagesKeepTheirColumnsFromTheFirstLine) {
    // Six lines of 20 fill a page's three columns 40 high; eighteen words fill three
    // pages, with one NEXTPAGE among them. Every page is in columns from its first line.
    std::string text = "<ARTICLE cols=3>";
    for (int i = 0; i < 16; ++i) text += "w" + std::to_string(i % 10) + "\r\n\r\n";
    text += "<NEXTPAGE>tail";
    PageFixture page(text, 620, 40);
    const std::vector<int32_t> columnX = {0, 0, 212, 212, 424, 424};
    for (int p = 0; p < 4; ++p) {
        if (p > 0) {
            ASSERT_TRUE(NextPage(page.engine())) << "page " << p;
        }
        page.Layout();
        const size_t expected = p < 2 ? 6 : (p == 2 ? 4 : 1);
        ASSERT_EQ(page.drawn.size(), expected) << "page " << p;
        for (size_t i = 0; i < page.drawn.size(); ++i) {
            EXPECT_EQ(page.drawn[i].x, columnX[i]) << "page " << p << " word " << i;
            EXPECT_EQ(page.drawn[i].y, i % 2 == 0 ? 20 : 40) << "page " << p << " word " << i;
        }
        EXPECT_EQ(page.document().pages[p + 1].columns, 3);
    }
    EXPECT_EQ(page.drawn[0].text, "tail");
}

TEST(Layout, ArticleColumnsHoldInLaterPasses) {
    // With global buttons every frame is a forced pass, in which the first-visit ARTICLE
    // is skipped: the page must still come out in its columns.
    PageFixture page("<ARTICLE cols=3>aa\r\n\r\nbb\r\n\r\ncc\r\n\r\ndd", 620, 40);
    page.Layout();
    const std::vector<Placed> columns = {
        {"aa", 0, 20}, {"bb", 0, 40}, {"cc", 212, 20}, {"dd", 212, 40}};
    ExpectPlaced(page.drawn, columns, "fresh");
    page.Layout(true);
    ExpectPlaced(page.drawn, columns, "forced");
}

TEST(Layout, APageComesOutTheSameOnEveryPassAndVisit) {
    // The things that once differed between passes: a letter before a line end (its
    // carriage return becomes a space in the fresh pass), an ARTICLE after the first
    // words (a first-visit command), a flowed caption (made by the fresh pass).
    PageFixture page(
        "aa b\r\ncc <ARTICLE cols=2>dd e\r\nff <BUTTON text=Go class=1 q=1> gg h\r\n"
        "ii jj k\r\nll mm n\r\noo pp q\r\nrr ss",
        200, 60);
    Engine& e = page.engine();
    Document& d = page.document();
    page.Layout();
    const auto fresh = Positions(page.drawn);
    const char* second = d.pages[1].start;
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(e.buttonCount, 1);
    const Button caption = e.buttons[0];
    const auto same = [&](const std::string& label) {
        ExpectPlaced(page.drawn, fresh, label);
        EXPECT_EQ(d.pages[1].start, second) << label;
        EXPECT_EQ(d.pages[1].columns, 2) << label;
        ASSERT_EQ(e.buttonCount, 1) << label;
        EXPECT_EQ(e.buttons[0].left, caption.left) << label;
        EXPECT_EQ(e.buttons[0].top, caption.top) << label;
        EXPECT_EQ(e.buttons[0].imageX, caption.imageX) << label;
    };
    page.Layout(true);
    same("first forced pass");
    page.Layout(true);
    same("second forced pass");
    ASSERT_TRUE(NextPage(e));
    page.Layout();
    const auto secondPage = Positions(page.drawn);
    ASSERT_FALSE(secondPage.empty());
    page.Layout(true);
    ExpectPlaced(page.drawn, secondPage, "second page forced");
    ASSERT_TRUE(PreviousPage(e));
    page.Layout();
    same("later visit");
    // The caption flowed on the fresh pass already: its box is the word's, 20 x 20.
    EXPECT_EQ(caption.right - caption.left, 20);
    EXPECT_EQ(caption.bottom - caption.top, 20);
    EXPECT_EQ(caption.imageX, caption.left);
}

TEST(Layout, LeftPictureIndentsTheLinesItTouches) {
    // pic.bmp is 100 x 80 at (0, 0): lines whose box reaches the band -8..72 are
    // indented by 108; the line from 80 to 100 is not.
    PageFixture page(
        "<IMAGE src=pic.bmp x=0 y=0 align=1>aa\r\n\r\nbb\r\n\r\ncc\r\n\r\ndd\r\n\r\nee", 620, 400);
    page.Layout();
    ExpectPlaced(
        page.drawn,
        {{"aa", 108, 20}, {"bb", 108, 40}, {"cc", 108, 60}, {"dd", 108, 80}, {"ee", 0, 100}},
        "align 1");
    page.Layout(true);  // the forced pass keeps the placement of the fresh one
    ExpectPlaced(
        page.drawn,
        {{"aa", 108, 20}, {"bb", 108, 40}, {"cc", 108, 60}, {"dd", 108, 80}, {"ee", 0, 100}},
        "forced");
    EXPECT_EQ(page.document().imageCount, 1);
}

TEST(Layout, RightPictureAndCentredPicture) {
    {
        // align 2 on a page 300 wide: the picture stands at 200, text to 300 - 108.
        PageFixture page("<IMAGE src=pic.bmp y=0 align=2>aaaaaaa bbbbbbb ccccccc", 300, 400);
        page.Layout();
        ExpectPlaced(page.drawn, {{"aaaaaaa ", 0, 20}, {"bbbbbbb", 122, 20}, {"ccccccc", 0, 40}},
                     "align 2");
    }
    {
        PageFixture page("<IMAGE src=pic.bmp y=0 align=3>aaaaaaa bbbbbbb ccccccc", 300, 400);
        page.Layout();
        ExpectPlaced(page.drawn, {{"aaaaaaa ", 0, 20}, {"bbbbbbb ", 80, 20}, {"ccccccc", 160, 20}},
                     "align 3 runs over");
    }
}

TEST(Layout, ColourStepsPerByteOnDrawnLinesOnly) {
    PageFixture page(
        "<FONT color=0000F8><CTEXT INC=000010>a\r\n\r\nb\r\n\r\nc\r\n\r\n\r\n\r\nd\r\n\r\n"
        "<CTEXT INC=010101><FONT color=FFFFFF>e\r\n\r\nf",
        620, 400);
    page.Layout();
    const std::vector<uint32_t> expected = {0x0000F8, 0x000008, 0x000018,
                                            0x000028, 0xFFFFFF, 0x000000};
    ASSERT_EQ(page.drawn.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(page.drawn[i].colour, expected[i]) << page.drawn[i].text;
}

TEST(Layout, BlackInAFontTagLeavesTheColour) {
    PageFixture page("<FONT color=00FF00>a <FONT color=000000>b", 620, 400);
    page.Layout();
    ASSERT_EQ(page.drawn.size(), 2u);
    EXPECT_EQ(page.drawn[1].colour, 0x00FF00u);
}

TEST(Layout, LineTooLowMovesWholeToTheNextColumn) {
    // Column width (200 - 32 + 16) / 2 = 92, the second column at 108. The second line
    // is 30 high (font 1): with a page 50 high its bottom is exactly at the page's and
    // it is drawn; at 49 it moves to the next column with the first word's font and
    // colour, and the FONT tag after that word runs again there.
    const char* text =
        "<ARTICLE cols=2>aa\r\n\r\n<FONT type=1 color=00FF00>bb <FONT type=0 color=FF0000>cc";
    {
        PageFixture page(text, 200, 50);
        page.Layout();
        ExpectPlaced(page.drawn, {{"aa", 0, 20}, {"bb ", 0, 50}, {"cc", 60, 50}}, "fits");
    }
    {
        PageFixture page(text, 200, 49);
        page.Layout();
        ExpectPlaced(page.drawn, {{"aa", 0, 20}, {"bb ", 108, 30}, {"cc", 168, 30}}, "moved");
        ASSERT_EQ(page.drawn.size(), 3u);
        EXPECT_EQ(page.drawn[1].font, 1);
        EXPECT_EQ(page.drawn[1].colour, 0x00FF00u);
        EXPECT_EQ(page.drawn[2].font, 0);
        EXPECT_EQ(page.drawn[2].colour, 0xFF0000u);
    }
}

TEST(Layout, FollowingPageExistsOnlyWhileTextRemains) {
    const struct {
        const char* text;
        const char* next;  // the following page's text, or none
    } cases[] = {
        {"aaa<NEXTPAGE>", nullptr},
        {"aaa<NEXTPAGE>bbb", "bbb"},
        {"aaa ", nullptr},
        {"aaa<FONT type=0>", nullptr},
        {"aaa", nullptr},
        {"aaa <FONT type=1", nullptr},  // a tag without '>' ends the text
    };
    for (const auto& c : cases) {
        PageFixture page(c.text, 620, 400);
        const char* next = page.Layout();
        const char* recorded = page.document().pages[1].start;
        EXPECT_EQ(next, recorded) << c.text;
        if (c.next == nullptr) {
            EXPECT_EQ(recorded, nullptr) << c.text;
            EXPECT_FALSE(NextPage(page.engine())) << c.text;
        } else {
            ASSERT_NE(recorded, nullptr) << c.text;
            EXPECT_EQ(std::string(recorded), c.next) << c.text;
        }
    }
}

TEST(Layout, PageTableFillsGoingForwardAndStaysOnTheWayBack) {
    PageFixture page("one<FONT color=112233><NEXTPAGE>two<FONT type=1><NEXTPAGE>three", 620, 400);
    Engine& e = page.engine();
    Document& d = page.document();
    page.Layout();
    EXPECT_EQ(d.pages[2].start, nullptr);
    ASSERT_TRUE(NextPage(e));
    page.Layout();
    ASSERT_EQ(page.drawn.size(), 1u);
    EXPECT_EQ(page.drawn[0].text, "two");
    EXPECT_EQ(page.drawn[0].colour, 0x112233u);  // page 1 starts with page 0's last style
    ASSERT_NE(d.pages[2].start, nullptr);
    EXPECT_EQ(d.pages[2].font, 1);
    const PageEntry second = d.pages[2];

    ASSERT_TRUE(PreviousPage(e));
    page.Layout();
    ASSERT_TRUE(NextPage(e));
    page.Layout();
    EXPECT_EQ(d.pages[2].start, second.start);
    EXPECT_EQ(d.pages[2].colour, second.colour);
    ASSERT_TRUE(NextPage(e));
    page.Layout();
    ASSERT_EQ(page.drawn.size(), 1u);
    EXPECT_EQ(page.drawn[0].text, "three");
    EXPECT_EQ(page.drawn[0].font, 1);
    EXPECT_FALSE(NextPage(e));
    EXPECT_EQ(d.pages[0].colour, 0xA0A0A0);  // each entry keeps the style its page began with
}

TEST(Layout, FreshPassOnlyAfterAPageChangeOrWhenForced) {
    PageFixture page("aaa", 620, 400);
    page.Layout();
    EXPECT_EQ(page.drawn.size(), 1u);
    EXPECT_EQ(page.document().laidOut, 1);
    EXPECT_EQ(page.document().shown, 1);
    page.Layout();
    EXPECT_TRUE(page.drawn.empty());
    page.Layout(true);
    EXPECT_EQ(page.drawn.size(), 1u);
}

TEST(Layout, SetposMovesTheLineAlreadyPlaced) {
    PageFixture page("aa <SETPOS x=0 y=100>bb", 620, 400);
    page.engine().pageArea.window = {10, 20, 630, 420};
    page.Layout();
    // The pen goes to the page area's corner in page coordinates; words placed
    // before the tag are drawn at the new height too.
    ExpectPlaced(page.drawn, {{"aa ", 0, 140}, {"bb", 10, 140}}, "setpos");
}

TEST(Layout, BadInputEndsCleanly) {
    {
        // A word wider than the page is broken at its right edge, nothing lost.
        PageFixture page("aaaaaaaaaaaa bb", 50, 400);
        EXPECT_EQ(page.Layout(), nullptr);
        ExpectPlaced(page.drawn, {{"aaaaa", 0, 20}, {"aaaaa", 0, 40}, {"aa", 0, 60}, {"bb", 0, 80}},
                     "broken");
    }
    {
        // A 100,000-letter word in a 196-pixel column: 19 letters a line, page after page.
        std::string text = std::string(100000, 'x') + " end";
        PageFixture page("<ARTICLE cols=3>" + text, 620, 400);
        page.Layout();
        ASSERT_EQ(page.drawn.size(), 60u);  // 20 lines in each of three columns
        for (const auto& d : page.drawn) {
            EXPECT_EQ(d.text, std::string(19, 'x'));
            EXPECT_LE(d.x % 212 + 190, 196);
        }
        ASSERT_TRUE(NextPage(page.engine()));
        EXPECT_EQ(page.document().pages[1].start, page.text() + 16 + 60 * 19);
    }
    {
        // One-pixel columns on a page narrower than the word: a letter a line.
        PageFixture page("<ARTICLE cols=40>abc de", 40 * 17 - 16, 400);
        page.Layout();
        ExpectPlaced(page.drawn,
                     {{"a", 0, 20}, {"b", 0, 40}, {"c", 0, 60}, {"d", 0, 80}, {"e", 0, 100}},
                     "one-pixel columns");
    }
    {
        // A page of nothing but tags.
        std::string tags;
        for (int i = 0; i < 2000; ++i) tags += "<FONT type=0><CTEXT INC=000001>";
        PageFixture page(tags, 620, 400);
        EXPECT_EQ(page.Layout(), nullptr);
        EXPECT_TRUE(page.drawn.empty());
        EXPECT_EQ(page.Layout(true), nullptr);
    }
    {
        // More than 512 placed words: the line ends at 512 and the rest follows.
        std::string text;
        for (int i = 0; i < 600; ++i) text += "a ";
        PageFixture page(text, 100000, 400);
        page.Layout();
        ASSERT_EQ(page.drawn.size(), 600u);
        EXPECT_EQ(page.drawn[511].y, 20);
        EXPECT_EQ(page.drawn[512].y, 40);
        EXPECT_EQ(page.drawn[512].x, 0);
    }
    {
        // 70 pages: the table holds 63 and never overflows.
        std::string text;
        for (int i = 0; i < 70; ++i) text += "p" + std::to_string(i) + "<NEXTPAGE>";
        PageFixture page(text, 620, 400);
        int pages = 1;
        page.Layout();
        while (NextPage(page.engine())) {
            page.Layout();
            ++pages;
        }
        EXPECT_EQ(pages, kPageEntryCount - 1);
        ASSERT_EQ(page.drawn.size(), 1u);
        EXPECT_EQ(page.drawn[0].text, "p62");
    }
    {
        // Seventeen floating pictures: only sixteen placements are kept.
        std::string text;
        for (int i = 0; i < 17; ++i) text += "<IMAGE src=pic.bmp x=0 y=0 align=1>";
        PageFixture page(text + "a", 620, 400);
        page.Layout();
        EXPECT_EQ(page.document().imageCount, kImagePlacementLimit);
        ExpectPlaced(page.drawn, {{"a", 108, 20}}, "placements");
    }
    for (const char* cols : {"<ARTICLE cols=2147483647>a b", "<ARTICLE cols=-5>a b",
                             "<ARTICLE cols=-2147483648>a b", "<SETPOS y=-2147483647>aaaaaaa"}) {
        PageFixture page(cols, 60, 400);
        page.Layout();  // returns: no hang, no overflow
        page.Layout(true);
    }
    {
        // A word wider than a very tall page's width is broken, not retried for ever.
        PageFixture page("aaaaaaaaaa", 50, 2000000000);
        EXPECT_EQ(page.Layout(), nullptr);
        EXPECT_EQ(page.drawn.size(), 2u);
    }
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

// A three-column article in DejaVu Sans over three pages, drawn for real: no page has
// ink in the 16-pixel gaps between its columns, and every page fills its third column.
TEST(LayoutWithDejaVu, NoInkInTheColumnGapsOnAnyPage) {
    std::string text = "<ARTICLE cols=3><FONT type=1>";
    static const char* const kWords[] = {"one", "two", "three", "four", "seven", "nine", "ten"};
    for (int i = 0; i < 170; ++i) text += std::string(kWords[i % 7]) + (i % 9 == 8 ? "\r\n" : " ");
    PageFixture page(text, 620, 200);
    Engine& e = page.engine();
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    const auto inkIn = [&e](int32_t left, int32_t right) {
        int32_t ink = 0;
        for (int32_t y = 0; y < e.pageSurface.height; ++y) {
            for (int32_t x = left; x < right; ++x) ink += (e.pageSurface.At(x, y) & 0xFFFFFFu) != 0;
        }
        return ink;
    };
    for (int p = 0; p < 3; ++p) {
        if (p > 0) {
            ASSERT_TRUE(NextPage(e)) << "page " << p;
        }
        LayoutPage(e, false);
        EXPECT_EQ(inkIn(196, 212), 0) << "page " << p;
        EXPECT_EQ(inkIn(408, 424), 0) << "page " << p;
        EXPECT_GT(inkIn(424, 620), 0) << "page " << p;
    }
    EXPECT_TRUE(NextPage(e));  // the text runs on past page 3
}

// DejaVu Sans (font 1 of the fixture) measures the words, so the widths are those of
// one known face on every machine.
// Groups drawn words into lines by baseline and checks every line but the last ends
// exactly at `width`, starts at 0 and never squeezes a gap; the last line sits at its
// natural positions.
void ExpectJustified(Engine& e, const std::vector<testing::DrawnWord>& drawn, int32_t width) {
    SelectStyleFont(e, e.pageSurface, 1, StyleRecord::SurfaceOnly);
    const auto measure = [&e](const std::string& word) {
        return MeasureText(e.pageSurface, word.data(), static_cast<int32_t>(word.size())).width;
    };
    std::vector<std::vector<const testing::DrawnWord*>> lines;
    for (const auto& d : drawn) {
        if (lines.empty() || lines.back().front()->y != d.y) lines.emplace_back();
        lines.back().push_back(&d);
    }
    ASSERT_GE(lines.size(), 3u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const auto& line = lines[i];
        EXPECT_EQ(line.front()->x, 0) << "line " << i;
        const auto* last = line.back();
        EXPECT_NE(last->text.back(), ' ') << "line " << i;
        EXPECT_EQ(last->x + measure(last->text), width) << "line " << i << " " << last->text;
        for (size_t k = 1; k < line.size(); ++k) {
            // Justified gaps never shrink below the natural advance.
            EXPECT_GE(line[k]->x, line[k - 1]->x + measure(line[k - 1]->text)) << "line " << i;
        }
    }
    int32_t x = 0;
    for (const auto* word : lines.back()) {
        EXPECT_EQ(word->x, x);
        x += measure(word->text);
    }
}

TEST(LayoutWithDejaVu, FullLinesEndExactlyAtTheAvailableWidth) {
    testing::PageFixture page(
        "<FONT type=1>The fish market stands where the harbour wall meets the beach, a "
        "hundred steps from the lighthouse; the hall holds four hundred seats.",
        400, 1000);
    page.Layout(false, true);
    Engine& e = page.engine();
    ASSERT_GT(page.drawn.size(), 6u);
    EXPECT_EQ(FontFamilyName(*e.fonts.slots[1].font), "DejaVu Sans");
    ExpectJustified(e, page.drawn, 400);
}

TEST(LayoutWithDejaVu, FontTagsEveryFewWordsKeepFullLinesFlush) {
    // Every gap holds a colour change: with the space after the tag, before it, or both.
    const char* const words[] = {
        "The",  "fish",   "market", "stands",  "where", "the",  "harbour", "wall",        "meets",
        "the",  "beach,", "a",      "hundred", "steps", "from", "the",     "lighthouse;", "the",
        "hall", "holds",  "four",   "hundred", "seats", "and",  "a",       "stage."};
    const char* const gaps[] = {"<FONT color=00FF00> ", " <FONT color=FF0000>",
                                " <FONT color=0000FF> "};
    std::string text = "<FONT type=1>";
    for (size_t i = 0; i < std::size(words); ++i) {
        if (i > 0) text += gaps[i % 3];
        text += words[i];
    }
    testing::PageFixture page(text, 400, 1000);
    page.Layout(false, true);
    ASSERT_GT(page.drawn.size(), 6u);
    ExpectJustified(page.engine(), page.drawn, 400);
    page.Layout(true, true);  // and again on a forced pass
    ExpectJustified(page.engine(), page.drawn, 400);
}

TEST(LayoutWithDejaVu, ASpaceBesideATagIsOneOrdinaryGap) {
    const auto secondWordX = [](const char* text) {
        testing::PageFixture page(text, 620, 400);
        page.Layout(false, true);
        const testing::DrawnWord* bb = page.Find("bb");
        return bb != nullptr ? bb->x : -1;
    };
    const int32_t plain = secondWordX("<FONT type=1>aa bb");
    EXPECT_GT(plain, 0);
    for (const char* text :
         {"<FONT type=1>aa <FONT color=00FF00> bb", "<FONT type=1>aa <FONT color=00FF00>bb",
          "<FONT type=1>aa<FONT color=00FF00> bb"}) {
        EXPECT_EQ(secondWordX(text), plain) << text;
    }
}

// A 900-pixel word in a 196-pixel column, then a green paragraph: the word is broken at
// the column's edge, the paragraph shown in full, no ink in the gaps or past the page.
TEST(LayoutWithDejaVu, AWordWiderThanItsColumnIsBrokenAndTheTextGoesOn) {
    std::string word;
    {
        testing::PageFixture probe("x", 620, 400);
        Engine& e = probe.engine();
        SelectStyleFont(e, e.pageSurface, 1, StyleRecord::SurfaceOnly);
        while (MeasureText(e.pageSurface, word.data(), static_cast<int32_t>(word.size())).width <
               900)
            word += word.size() % 3 == 0 ? 'w' : 'o';
    }
    const std::string paragraph = "Green words follow the long one and all of them are shown.";
    const std::string text = "<ARTICLE cols=3><FONT type=1 color=FFFFFF>See " + word +
                             "\r\n\r\n<FONT color=00FF00>" + paragraph;
    testing::PageFixture page(text, 620, 400);
    Engine& e = page.engine();
    page.Layout(false, true);
    SelectStyleFont(e, e.pageSurface, 1, StyleRecord::SurfaceOnly);
    std::string pieces;
    std::string green;
    for (const auto& d : page.drawn) {
        const int32_t width =
            MeasureText(e.pageSurface, d.text.data(), static_cast<int32_t>(d.text.size())).width;
        const int32_t column = d.x / 212;
        EXPECT_GE(d.x, column * 212) << d.text;
        EXPECT_LE(d.x + width, column * 212 + 196) << d.text;
        // Spaces at line ends are not drawn: compare the letters.
        for (const char c : d.text) {
            if (c != ' ' && d.colour == 0xFFFFFFu) pieces += c;
            if (c != ' ' && d.colour == 0x00FF00u) green += c;
        }
    }
    const auto letters = [](std::string t) {
        t.erase(std::remove(t.begin(), t.end(), ' '), t.end());
        return t;
    };
    EXPECT_EQ(pieces, "See" + word);
    EXPECT_EQ(green, letters(paragraph));

    // Drawn for real: green ink, and none in the gaps between the columns.
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    page.document().laidOut = 0;
    LayoutPage(e, false);
    int32_t greenInk = 0, gapInk = 0;
    for (int32_t y = 0; y < e.pageSurface.height; ++y) {
        for (int32_t x = 0; x < e.pageSurface.width; ++x) {
            const uint32_t p = e.pageSurface.At(x, y) & 0xFFFFFFu;
            if (p == 0) continue;
            if ((x >= 196 && x < 212) || (x >= 408 && x < 424)) ++gapInk;
            if ((p & 0xFF00FFu) == 0) ++greenInk;
        }
    }
    EXPECT_EQ(gapInk, 0);
    EXPECT_GT(greenInk, 0);
}

}  // namespace
}  // namespace kel
