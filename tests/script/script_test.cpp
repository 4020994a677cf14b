/*
 * Runs script tags against a headless Engine and checks the fields, tables and surfaces they
 * change. A tag is run in one of three ways: alone through the short RunCommand, as a line of a
 * text through RunScriptText, or through the long RunCommand, which also takes an inline switch, a
 * word buffer with an index, a pending value and a resource table. Timed scripts are loaded by a
 * SCRIPT tag and then advanced one frame at a time by StepTimedScript. Several commands act
 * differently depending on the open document's shown and laidOut fields, so the tests set these by
 * hand before running a tag.
 */
#include "script/script.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.h"
#include "script/document.h"

namespace kel {
namespace {

using testing::ScriptFixture;

// Runs one tag outside inline mode. Pictures it loads would go into the engine's global table, not
// into that of a document.
void Exec(Engine& engine, const char* tag) {
    RunCommand(engine, tag, *engine.globalResources);
}

// One script and the check made on the engine after it has run.
struct SettingCase {
    const char* script;
    std::function<void(const Engine&)> check;
};

TEST(RunCommand, StoresTheSettingsOfEachCommand) {
    const SettingCase cases[] = {
        {"<STATUS x=10 y=20 font=70000 color=00ff00 width=300 height=40>",
         [](const Engine& e) {
             EXPECT_EQ(e.statusArea.x, 10);
             EXPECT_EQ(e.statusArea.y, 20);
             // 70000 does not fit in 16 bits and is stored as 70000 - 65536 = 4464.
             EXPECT_EQ(e.statusArea.font, static_cast<int16_t>(70000));  // kept in 16 bits
             EXPECT_EQ(e.statusArea.colour, 0x00FF00);
             EXPECT_EQ(e.statusArea.width, 300);
             EXPECT_EQ(e.statusArea.height, 40);
         }},
        {"<STATUS>", [](const Engine& e) { EXPECT_EQ(e.statusArea.colour, 0xFFFFFF); }},
        {"<TIME x=3 y=4 font=-2>",
         [](const Engine& e) {
             EXPECT_EQ(e.countdownArea.x, 3);
             EXPECT_EQ(e.countdownArea.y, 4);
             EXPECT_EQ(e.countdownArea.font, -2);
             EXPECT_EQ(e.countdownArea.colour, 0xFFFFFF);
         }},
        {"<SETPAGEBORDERS left=100 right=1180 top=50 bottom=974>\n<SETPOS x=5 y=7>",
         [](const Engine& e) {
             EXPECT_EQ(e.pageArea.window.left, 100);
             EXPECT_EQ(e.pageArea.window.top, 50);
             EXPECT_EQ(e.pageArea.window.right, 1180);
             EXPECT_EQ(e.pageArea.window.bottom, 974);
             // The window keeps the borders as given, while the page is the same area moved to the
             // origin: 1180 - 100 = 1080 wide and 974 - 50 = 924 high.
             EXPECT_EQ(e.pageArea.page.left, 0);
             EXPECT_EQ(e.pageArea.page.right, 1080);
             EXPECT_EQ(e.pageArea.page.bottom, 924);
             // SETPOS counts from the window's corner, so the pen lands at 100 + 5 and 50 + 7. The
             // borders therefore have to be set before the position.
             EXPECT_EQ(e.penX, 105);
             EXPECT_EQ(e.penY, 57);
         }},
        {"<SETPAGEBORDERS>",
         [](const Engine& e) {
             // Absent borders are stored as 0; the 1280 by 1024 start values are not kept.
             EXPECT_EQ(e.pageArea.window.right, 0);
             EXPECT_EQ(e.pageArea.window.bottom, 0);
             EXPECT_EQ(e.pageArea.page.right, 0);
             EXPECT_EQ(e.pageArea.page.bottom, 0);
         }},
        {"<SETPAGEBORDERS left=-2147483648 right=2147483647>",
         [](const Engine& e) { EXPECT_EQ(e.pageArea.page.right, -1); }},  // wraps, no overflow
        {"<NEXTPAGE>", [](const Engine& e) { EXPECT_EQ(e.pageBreakRequested, 1); }},
        {"<SETENGINE text>", [](const Engine& e) { EXPECT_EQ(e.effectFlags, kEffectText); }},
        {"<SETENGINE exit slideshow jumpy text scroll>",
         [](const Engine& e) { EXPECT_EQ(e.effectFlags, 31); }},
        {"<SETENGINE text>\n<SETENGINE scroll>",
         [](const Engine& e) { EXPECT_EQ(e.effectFlags, kEffectScroll); }},
        {"<SETENGINE exit=0>", [](const Engine& e) { EXPECT_EQ(e.effectFlags, kEffectExit); }},
        {"<setengine Text>", [](const Engine& e) { EXPECT_EQ(e.effectFlags, 0); }},
        {"<UNKNOWN x=1>\n<>\n<",
         [](const Engine& e) {
             // An unknown command, an empty tag and a lone opening bracket are passed over without
             // changing the engine, and the run still returns 1.
             EXPECT_EQ(e.effectFlags, 0);
             EXPECT_EQ(e.penX, 0);
         }},
        {"<ADDFONT file=f.ttf name=\"My Face\" size=24>\n<ADDFONT name=Second>",
         [](const Engine& e) {
             // The first added font goes into slot 1, not slot 0.
             EXPECT_STREQ(e.fonts.slots[1].faceName, "My Face");
             EXPECT_STREQ(e.fonts.slots[1].fileName, "f.ttf");
             EXPECT_EQ(e.fonts.slots[1].cellHeight, 24);
             // Size 0 leaves the slot free, so it is taken again.
             EXPECT_STREQ(e.fonts.slots[2].faceName, "Second");
             EXPECT_EQ(e.fonts.slots[2].cellHeight, 0);
         }},
        {"<ADDFONT file=f.ttf size=24>",
         [](const Engine& e) { EXPECT_EQ(e.fonts.slots[1].faceName[0], 0); }},
        {"<PAUSE delay=7>",
         [](const Engine& e) {
             EXPECT_EQ(e.timedScript.delay, 7);
             // PAUSE also raises the wait flag, which StepTimedScript looks at before it runs the
             // next line.
             EXPECT_EQ(e.timedScript.waitForSlideshow, 1);
         }},
    };
    for (const SettingCase& c : cases) {
        SCOPED_TRACE(c.script);
        // A new engine for each case keeps the settings of one script from satisfying the checks
        // of the next.
        ScriptFixture fixture(testing::Entries{});
        EXPECT_EQ(RunScriptText(fixture.engine(), c.script), 1);
        c.check(fixture.engine());
    }
}

// Each effect is started, changed as a few frames would change it, and started again. A start
// whose text loads fills the record from the tag; one whose text is missing leaves the record
// cleared.
TEST(RunCommand, EffectsRestartFromTheirTextOrStayCleared) {
    ScriptFixture fixture(
        {{"scroll.txt", "line one\n"}, {"jumpy.txt", "hop"}, {"list.txt", "a.png"}});
    Engine& e = fixture.engine();

    Exec(e, "<SCROLL text=scroll.txt speed=70000 x=5 y=6 sizex=300 sizey=200 font=3 color=ff>");
    EXPECT_STREQ(e.scroller.cursor, "line one\n");
    EXPECT_EQ(e.scroller.speed, static_cast<int16_t>(70000));
    // The tag gives no line height, so 26 is the default.
    EXPECT_EQ(e.scroller.lineHeight, 26);
    EXPECT_EQ(e.scroller.x, 5);
    EXPECT_EQ(e.scroller.y, 6);
    EXPECT_EQ(e.scroller.textBox.right, 300);
    EXPECT_EQ(e.scroller.textBox.bottom, 200);
    EXPECT_EQ(e.scroller.font, 3);
    EXPECT_EQ(e.scroller.colour, 0xFF);
    // Leftovers from a running scroller, put there so that the failed start below has something to
    // clear.
    e.scroller.countdown = 9;
    e.scroller.insertedText = LoadText(e, "jumpy.txt");
    Exec(e, "<SCROLL text=missing.txt speed=4>");
    EXPECT_EQ(e.scroller.text, nullptr);
    EXPECT_EQ(e.scroller.insertedText, nullptr);
    EXPECT_EQ(e.scroller.countdown, 0);
    // The tag asks for speed 4, but with no text to show its other attributes are not taken over
    // either.
    EXPECT_EQ(e.scroller.speed, 0);

    // A letter already in the table, to show that starting JUMPY leaves this table alone although
    // it resets the effect itself.
    e.letterTable[0].character = 'x';
    Exec(e, "<JUMPY text=jumpy.txt x=40 sizex=100 charwidth=12 gforce=3>");
    EXPECT_STREQ(e.jumpy.cursor, "hop");
    // The default speed, as the tag names none.
    EXPECT_EQ(e.jumpy.speed, 2);
    EXPECT_EQ(e.jumpy.gforcex, 40);  // defaults to the box's x
    EXPECT_EQ(e.jumpy.charwidth, 12);
    EXPECT_EQ(e.jumpy.gforce, 3);
    EXPECT_EQ(e.letterTable[0].character, 'x');  // letters in flight keep flying
    Exec(e, "<JUMPY text=jumpy.txt x=40 gforcex=7>");
    // An explicit gforcex wins over the box's x of 40.
    EXPECT_EQ(e.jumpy.gforcex, 7);
    Exec(e, "<JUMPY x=40>");
    EXPECT_EQ(e.jumpy.text, nullptr);

    // The slideshow takes its start time from the platform clock, so the clock is fixed at a known
    // tick.
    fixture.platform().SetTick(100000);
    // Marks an earlier slideshow as finished; the new start has to take this back, since a paused
    // timed script waits on the same field.
    e.slideshow.finished = 1;
    Exec(e, "<SLIDESHOW text=list.txt begin=250 delay=5000 repeat x=1 sizex=64>");
    EXPECT_STREQ(e.slideshow.cursor, "a.png");
    EXPECT_EQ(e.slideshow.finished, 0);
    EXPECT_EQ(e.slideshow.delay, 5000);
    // The last change is dated back to 95250, so that one full delay of 5000 after it falls on
    // tick 100250, which is 250 after the tag ran.
    EXPECT_EQ(e.slideshow.lastChange, 250 + 100000 - 5000);
    EXPECT_EQ(e.slideshow.repeat, 1);
    EXPECT_EQ(e.slideshow.deleteBackground, 0);
    EXPECT_EQ(e.slideshow.x, 1);
    EXPECT_EQ(e.slideshow.sizex, 64);
}

TEST(RunScriptText, RunsOnlyTheFirstTagOfLinesThatBeginWithIt) {
    ScriptFixture fixture(testing::Entries{});
    Engine& e = fixture.engine();
    e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    const uint32_t kGrey = 0xFF808080;
    // The buffer is filled with grey so that a CLS that runs can be told from one that does not.
    FillRect(e.backBuffer, 0, 0, kClientWidth, kClientHeight, kGrey);

    // Null text is refused with 0, while a text that was run gives 1.
    EXPECT_EQ(RunScriptText(e, nullptr), 0);
    // CLS is indented and the first SETENGINE follows plain words, so neither begins its line. On
    // the last line only TIME runs, and the SETENGINE after it is dropped.
    RunScriptText(e, "  <CLS>\nplain <SETENGINE scroll>\n\n<TIME x=1> <SETENGINE text>");
    EXPECT_EQ(e.backBuffer.At(0, 0), kGrey);
    EXPECT_EQ(e.effectFlags, 0);
    EXPECT_EQ(e.countdownArea.x, 1);

    RunScriptText(e, "<CLS> <SETENGINE text>\r\n");
    EXPECT_EQ(e.effectFlags, 0);
    // The mask leaves out the top byte, so the check holds whatever alpha the clear writes.
    EXPECT_EQ(e.backBuffer.At(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(e.backBuffer.At(kClientWidth - 1, kClientHeight - 1) & 0xFFFFFF, 0u);
}

TEST(RunCommand, SetEngineWithTextCopiesTheBackgroundAtOnce) {
    ScriptFixture fixture(testing::Entries{});
    Engine& e = fixture.engine();
    e.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    e.backgroundSurface = CreateDibSurface(kClientWidth, kClientHeight);
    FillRect(e.backgroundSurface, 0, 0, kClientWidth, kClientHeight, 0xFF123456);
    Exec(e, "<SETENGINE scroll>");
    // A flag other than text copies nothing, and the back buffer still has the zero pixels it was
    // created with.
    EXPECT_EQ(e.backBuffer.At(640, 512), 0u);
    Exec(e, "<SETENGINE text>");
    // The copy is there when the command returns, without a frame being drawn. Two opposite
    // corners show that it covers the whole client area.
    EXPECT_EQ(e.backBuffer.At(0, 0), 0xFF123456u);
    EXPECT_EQ(e.backBuffer.At(kClientWidth - 1, kClientHeight - 1), 0xFF123456u);
}

TEST(RunCommand, PageStyleCommandsWriteTheRunningStyle) {
    ScriptFixture fixture(testing::Entries{{"doc.txt", "text"}});
    Engine& e = fixture.engine();
    // Without a document there is no page to write into.
    RunScriptText(e, "<ARTICLE cols=3 status=x>\n<CTEXT INC=10>\n<FONT type=0 color=ff0000>");

    ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
    Document& d = *CurrentDocument(e);
    // Entry 0 is the page as it began and entry 1 the style in force while the page is processed.
    // Copying one to the other is how a pass starts, and the commands below then change entry 1.
    d.pages[1] = d.pages[0];
    RunScriptText(e, "<ARTICLE cols=3 status=\"Chapter one\">\n<CTEXT INC=010203>");
    EXPECT_EQ(d.pages[1].columns, 3);
    // The status goes into the page's own entry; its column count stays the one the page
    // began with, and later passes switch columns at this tag.
    EXPECT_EQ(d.pages[0].columns, 1);
    // The document keeps the column count too, apart from both page entries.
    EXPECT_EQ(d.articleColumns, 3);
    EXPECT_STREQ(d.pages[0].status, "Chapter one");
    EXPECT_EQ(d.pages[1].colourIncrement, 0x010203);

    RunScriptText(e, "<ARTICLE cols=0>\n<CTEXT inc=5>");
    EXPECT_EQ(d.pages[1].columns, 3);          // 0 leaves the count
    // Unlike cols, a missing INC is not skipped: its default of 0 overwrites the 0x010203 set
    // before.
    EXPECT_EQ(d.pages[1].colourIncrement, 0);  // INC is upper case: absent

    RunScriptText(e, "<FONT color=ff8800>\n<FONT color=000000 type=-1>");
    EXPECT_EQ(d.pages[1].colour, 0xFF8800);  // black cannot be set, -1 keeps the font
    EXPECT_EQ(d.pages[1].font, 0);
    // The colour is also handed to the page surface at once, so text drawn from here on uses it.
    EXPECT_EQ(e.pageSurface.textColour, 0xFF8800u);

    // Once the document has been shown, ARTICLE is a first-visit command and is ignored.
    d.shown = 1;
    RunScriptText(e, "<ARTICLE cols=2 status=Later>");
    EXPECT_EQ(d.pages[1].columns, 3);
    EXPECT_STREQ(d.pages[0].status, "Chapter one");

    // A status longer than the entry's 68 bytes is cut, never overflows.
    d.shown = 0;
    const std::string longTag = "<ARTICLE status=" + std::string(100, 's') + ">";
    Exec(e, longTag.c_str());
    // A token is cut to 63 characters when it is read, so that many of the 100 reach the entry.
    EXPECT_EQ(std::string(d.pages[0].status), std::string(63, 's'));
}

// Steps the timed script frame by frame and records the frames on which the
// countdown's x changed.
std::vector<int> StepFrames(Engine& e, int frames, const std::function<void(int)>& before = {}) {
    // Frames count from 1 in every call. A line that sets x to the value it already has leaves no
    // trace here, so the scripts below use a new value on each TIME line.
    std::vector<int> changes;
    int32_t last = e.countdownArea.x;
    for (int frame = 1; frame <= frames; ++frame) {
        // Runs ahead of the step, so what it changes is already seen by the same frame.
        if (before) before(frame);
        StepTimedScript(e);
        if (e.countdownArea.x != last) changes.push_back(frame);
        last = e.countdownArea.x;
    }
    return changes;
}

TEST(TimedScript, StepsOneLineEveryDelayFramesThenEnds) {
    ScriptFixture fixture(testing::Entries{{"timed.txt", "<TIME x=1>\n<TIME x=2>\n<TIME x=3>\n"}});
    Engine& e = fixture.engine();
    Exec(e, "<SCRIPT text=timed.txt delay=50>");
    EXPECT_EQ(e.timedScript.delay, 50);
    // A countdown of 0 makes the first line run on the very next step rather than after a full
    // delay.
    EXPECT_EQ(e.timedScript.countdown, 0);
    // Lines fall on frames 1, 51 and 101. Stopping at 100 lets the test see that the text is still
    // loaded while one line remains.
    std::vector<int> changes = StepFrames(e, 100);
    ASSERT_NE(e.timedScript.text, nullptr);
    const std::vector<int> more = StepFrames(e, 1);
    EXPECT_EQ(changes, (std::vector<int>{1, 51}));
    EXPECT_EQ(more, (std::vector<int>{1}));  // frame 101
    EXPECT_EQ(e.countdownArea.x, 3);
    // The text is released in the same step that runs the last line, not one delay later.
    EXPECT_EQ(e.timedScript.text, nullptr);
}

TEST(TimedScript, EveryLineTakesAStepAndTheDefaultDelayIs1000) {
    ScriptFixture fixture(testing::Entries{{"timed.txt", "plain words\n\n<TIME x=5>"}});
    Engine& e = fixture.engine();
    Exec(e, "<SCRIPT text=timed.txt delay=10>");
    // The plain line takes frame 1 and the empty line frame 11, so TIME runs on frame 21. It runs
    // although no line feed follows it.
    EXPECT_EQ(StepFrames(e, 30), (std::vector<int>{21}));
    EXPECT_EQ(e.timedScript.text, nullptr);

    Exec(e, "<SCRIPT text=timed.txt>");
    EXPECT_EQ(e.timedScript.delay, 1000);
    Exec(e, "<SCRIPT text=missing.txt>");
    // A SCRIPT whose text is missing also ends the script that was loaded before it.
    EXPECT_EQ(e.timedScript.text, nullptr);
    StepTimedScript(e);  // nothing to step
}

// Frame 1 runs PAUSE, which changes the delay from 100 to 3 and holds the next line. That line is
// tried on frames 4, 7, 10, 13, 16 and 19 while the slideshow is unfinished, runs on 22, and the
// last line follows on 25.
TEST(TimedScript, PauseHoldsTheNextLineUntilTheSlideshowHasFinished) {
    ScriptFixture fixture(
        testing::Entries{{"timed.txt", "<PAUSE delay=3>\n<TIME x=9>\n<TIME x=10>\n"}});
    Engine& e = fixture.engine();
    Exec(e, "<SCRIPT text=timed.txt delay=100>");
    // The slideshow finishes before frame 20; the held line is looked at every 3 frames.
    const std::vector<int> changes =
        StepFrames(e, 30, [&](int frame) { e.slideshow.finished = frame >= 20 ? 1 : 0; });
    EXPECT_EQ(changes, (std::vector<int>{22, 25}));
    // The wait is used up by the line it held back, so later lines run on the delay alone.
    EXPECT_EQ(e.timedScript.waitForSlideshow, 0);
}

TEST(TimedScript, PauseWithoutAFinishingSlideshowHoldsForGood) {
    ScriptFixture fixture(testing::Entries{{"timed.txt", "<PAUSE>\n<TIME x=9>\n"}});
    Engine& e = fixture.engine();
    Exec(e, "<SCRIPT text=timed.txt delay=2>");
    // No slideshow was started, so finished stays 0 and the wait does not end by itself.
    EXPECT_TRUE(StepFrames(e, 200).empty());
    EXPECT_EQ(e.timedScript.delay, 2);  // PAUSE keeps the current delay
    ASSERT_NE(e.timedScript.text, nullptr);
    // The cursor rests on the held line, which is neither run nor skipped.
    EXPECT_STREQ(e.timedScript.cursor, "<TIME x=9>\n");
}

// The step that runs a SCRIPT line moves on by one line afterwards, and by then the cursor is in
// the new text. The first line of b.txt is therefore passed over.
TEST(TimedScript, AChainedScriptPassesOverItsFirstLine) {
    ScriptFixture fixture(testing::Entries{{"a.txt", "<SCRIPT text=b.txt delay=2>\n<TIME x=99>\n"},
                                           {"b.txt", "<TIME x=1>\n<TIME x=2>\n<TIME x=3>\n"},
                                           {"c.txt", "<SCRIPT text=missing.txt>\n<TIME x=7>\n"}});
    Engine& e = fixture.engine();
    Exec(e, "<SCRIPT text=a.txt delay=5>");
    // Frame 1 runs the SCRIPT line and takes over its delay of 2, so x becomes 2 on frame 3 and 3
    // on frame 5. The rest of a.txt, with x=99, is dropped.
    EXPECT_EQ(StepFrames(e, 10), (std::vector<int>{3, 5}));
    EXPECT_EQ(e.countdownArea.x, 3);
    EXPECT_EQ(e.timedScript.text, nullptr);

    // A SCRIPT line whose text cannot be loaded ends the timed script.
    Exec(e, "<SCRIPT text=c.txt delay=1>");
    // The failed load leaves no text to go on with, so the TIME line after it does not run.
    EXPECT_TRUE(StepFrames(e, 5).empty());
    EXPECT_EQ(e.timedScript.text, nullptr);
}

// A tag with the position and alignment its placement should have.
struct ImageCase {
    const char* tag;
    int32_t x;  // where the picture's left column lands
    int32_t y;
    int32_t align;  // of the placement
};

TEST(RunCommand, ImageDrawsIntoThePageAndRecordsItsPlacement) {
    // Align 3 centres and align 2 sets the right edge: 540 - 100 = 440 and 1080 - 201 = 879. A
    // given x and y win over the alignment for the position, though the placement still records
    // it, and -1 counts as not given.
    const ImageCase cases[] = {
        {"<IMAGE src=pic.bmp align=3>", 440, 30, 3},  // 1080 / 2 - 201 / 2
        {"<IMAGE src=pic.bmp align=2>", 879, 30, 2},
        {"<IMAGE src=pic.bmp align=1>", 0, 30, 1},
        {"<IMAGE src=pic.bmp>", 0, 30, 0},
        {"<IMAGE src=pic.bmp x=5 y=6 align=2>", 5, 6, 2},
        {"<IMAGE src=pic.bmp y=-1 x=-1 align=3>", 440, 30, 3},
    };
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.tag);
        testing::ScriptFixture fixture(testing::Entries{
            {"doc.txt", c.tag}, {"pic.bmp", testing::SolidBmp(201, 10, 0xFF0000)}});
        Engine& e = fixture.engine();
        // Makes the page 1080 wide, the width the expected positions are worked out from.
        RunScriptText(e, "<SETPAGEBORDERS left=100 right=1180 top=50 bottom=974>");
        e.pageSurface = CreateDibSurface(1080, 924);
        // A picture without a y is placed at the pen, which gives the 30 in the table.
        e.penY = 30;
        ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
        Document& d = *CurrentDocument(e);
        // The tag is taken from the document's own text, not from the case, because the placement
        // is checked to hold this very pointer.
        const char* tag = d.pages[0].start;
        RunCommand(e, tag, true, e.wordBuffer.data(), 0, nullptr, *d.resources);

        // The first and last pixel of the picture, followed by the columns just outside it, show
        // that it is neither shifted nor scaled.
        EXPECT_EQ(e.pageSurface.At(c.x, c.y) & 0xFFFFFF, 0xFF0000u);
        EXPECT_EQ(e.pageSurface.At(c.x + 200, c.y + 9) & 0xFFFFFF, 0xFF0000u);
        if (c.x > 0) {
            EXPECT_EQ(e.pageSurface.At(c.x - 1, c.y), 0u);
        }
        // The right-aligned picture ends at 879 + 201 = 1080, so there is no column beyond it to
        // look at.
        if (c.x + 201 < 1080) {
            EXPECT_EQ(e.pageSurface.At(c.x + 201, c.y), 0u);
        }
        ASSERT_EQ(d.imageCount, 1);
        const ImagePlacement& p = (*d.images)[0];
        EXPECT_EQ(p.left, c.x);
        EXPECT_EQ(p.top, c.y);
        EXPECT_EQ(p.right, c.x + 201);
        EXPECT_EQ(p.bottom, c.y + 10);
        EXPECT_EQ(p.tag, tag);
        EXPECT_EQ(p.align, c.align);
        EXPECT_STREQ((*d.resources)[0].name, "pic.bmp");
        // The picture goes into the table passed to the call, and the engine's global one stays
        // empty.
        EXPECT_EQ((*e.globalResources)[0].handle, nullptr);
    }
}

TEST(RunCommand, ImageOnLaterPassesMakesNoHotspotAndBadPicturesDoNothing) {
    testing::ScriptFixture fixture(testing::Entries{
        {"doc.txt",
         "<IMAGE src=pic.bmp status=Look>\n<IMAGE src=bad.bmp>\n<IMAGE src=missing.png>\n<IMAGE>"},
        {"pic.bmp", testing::SolidBmp(4, 4, 0x00FF00)},
        {"bad.bmp", "BM not really a picture"}});
    Engine& e = fixture.engine();
    e.pageSurface = CreateDibSurface(64, 64);
    ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
    Document& d = *CurrentDocument(e);
    // Makes this a later pass, on which the status attribute no longer creates a button.
    d.laidOut = 1;
    // Runs the four tags in turn: a good picture, a damaged one, a missing one and a tag without
    // src. Only the first leaves a trace.
    for (const char* line = d.pages[0].start; *line; line = SkipLine(line)) {
        RunCommand(e, line, true, e.wordBuffer.data(), 0, nullptr, *d.resources);
    }
    EXPECT_EQ(e.pageSurface.At(0, 0) & 0xFFFFFF, 0x00FF00u);
    // Placed again for the lines after it (a pass starts the count over); no hotspot.
    EXPECT_EQ(d.imageCount, 1);
    EXPECT_EQ(e.buttonCount, 0);
    EXPECT_NE((*d.resources)[0].handle, nullptr);
    EXPECT_EQ((*d.resources)[1].handle, nullptr);  // refused pictures are not recorded

    // The same name again is taken from the table, not decoded anew.
    const Surface* first = (*d.resources)[0].handle.get();
    RunCommand(e, d.pages[0].start, *d.resources);
    // The same surface pointer shows that the entry was reused, as a second decoding would have
    // put a new surface there or in the next slot.
    EXPECT_EQ((*d.resources)[0].handle.get(), first);
    EXPECT_EQ((*d.resources)[1].handle, nullptr);
}

TEST(RunCommand, BackgroundKeepsThePictureForTheSurfaces) {
    testing::ScriptFixture fixture(
        testing::Entries{{"back.bmp", testing::SolidBmp(8, 6, 0x0000FF)}});
    Engine& e = fixture.engine();
    RunScriptText(e, "<BACKGROUND>");
    // A tag without src sets no background.
    EXPECT_EQ(e.pendingBackground, nullptr);
    RunScriptText(e, "<BACKGROUND src=back.bmp>");
    ASSERT_NE(e.pendingBackground, nullptr);
    EXPECT_EQ(e.pendingBackground->width, 8);
    EXPECT_EQ(e.pendingBackground->height, 6);
    // The last pixel of the 8 by 6 picture, with the top byte set to FF although the bitmap's
    // colour gives only red, green and blue.
    EXPECT_EQ(e.pendingBackground->At(7, 5), 0xFF0000FFu);
}

// Music tags run only while the document has not been shown, unless the background flag is
// present. The music then belongs to the document.
TEST(RunCommand, LibraryMusicIsAFirstVisitCommandUnlessInTheBackground) {
    struct Case {
        int32_t shown;
        const char* tag;
        bool plays;
    } const cases[] = {
        {0, "<PLAYMOD name=tune.mod>", true},
        {1, "<PLAYMOD name=tune.mod>", false},
        {1, "<PLAYMOD background name=tune.mod>", true},
        {0, "<PLAYMP3 name=tune.mod>", true},
        {1, "<PLAYMP3 name=tune.mod>", false},
        {1, "<PLAYMP3 name=tune.mod background=0>", true},  // a flag is present whatever its value
        {0, "<PLAYMOD>", false},                            // the name is required
        {0, "<PLAYMOD name=>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        testing::ScriptFixture fixture(
            testing::Entries{{"doc.txt", "text"}, {"tune.mod", "module bytes"}});
        Engine& e = fixture.engine();
        RunScriptText(e, c.tag);  // no document yet: nothing owns music
        ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
        Document& d = *CurrentDocument(e);
        // The run before the document was opened left nothing behind for it to pick up.
        EXPECT_EQ(d.musicData, nullptr);
        d.shown = c.shown;
        RunScriptText(e, c.tag);
        EXPECT_EQ(d.musicData != nullptr, c.plays);
        if (c.plays) {
            // The size of the archive entry: "module bytes" is 12 characters, with no terminating
            // zero counted.
            EXPECT_EQ(d.musicDataSize, 12u);
        }
    }
}

// A tag in the document's text is tied to its button by address, so running the same tag inline
// again finds the button. All three tags use the same word index, and only the captioned one,
// without a picture, fills the entry.
TEST(RunCommand, InlineButtonIsCreatedOnTheFreshPassAndFlowedAsAWordLater) {
    testing::ScriptFixture fixture(testing::Entries{
        {"doc.txt",
         "<BUTTON x=10 y=20 text=Go class=1 q=1>\n<BUTTON src=pic.bmp text=Pic>\n<BUTTON x=1>"},
        {"pic.bmp", testing::SolidBmp(4, 4, 0xFFFFFF)}});
    Engine& e = fixture.engine();
    ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
    Document& d = *CurrentDocument(e);
    const char* tags[3];
    tags[0] = d.pages[0].start;
    tags[1] = SkipLine(tags[0]);
    tags[2] = SkipLine(tags[1]);

    // Starts at a value the flowing below replaces, so the later check cannot pass by accident.
    int32_t pending = -1;
    for (const char* tag : tags)
        RunCommand(e, tag, true, e.wordBuffer.data(), 0, &pending, *d.resources);
    ASSERT_EQ(e.buttonCount, 3);
    EXPECT_EQ(e.buttons[0].tag, tags[0]);
    // The fresh pass flows the caption as later passes do (a picture button flows none).
    EXPECT_EQ(pending, 2);
    // The two later tags ran at the same index and did not overwrite the first button's word.
    EXPECT_EQ(e.wordBuffer[0].button, &e.buttons[0]);
    // A line moved on runs the tag again: the button is found, not made twice.
    RunCommand(e, tags[0], true, e.wordBuffer.data(), 0, &pending, *d.resources);
    EXPECT_EQ(e.buttonCount, 3);
    EXPECT_STREQ((*d.resources)[0].name, "pic.bmp");

    d.laidOut = 1;
    d.pages[1] = d.pages[0];
    // The running style gets a font that differs from the 0 the buttons were made with, to show
    // which buttons pick it up.
    d.pages[1].font = 5;
    for (const char* tag : tags)
        RunCommand(e, tag, true, e.wordBuffer.data(), 2, &pending, *d.resources);
    EXPECT_EQ(e.buttonCount, 3);  // found again, not created
    const WordEntry& word = e.wordBuffer[2];
    // Pointers are compared here: the word refers to the button's own caption and does not hold a
    // copy.
    EXPECT_EQ(word.text, e.buttons[0].text);
    EXPECT_EQ(word.tag, tags[0]);
    EXPECT_EQ(word.button, &e.buttons[0]);
    // The value is the same as on the fresh pass although the word index is now 2, so it does not
    // come from the index.
    EXPECT_EQ(pending, 2);
    EXPECT_EQ(e.buttons[0].font, 5);  // takes the running style's font
    EXPECT_EQ(e.buttons[1].font, 0);  // a picture button is not flowed

    // Outside inline mode a BUTTON always makes a new button.
    RunCommand(e, tags[0], *d.resources);
    // The tag already has a button, but the short form does not look for it and adds a fourth.
    EXPECT_EQ(e.buttonCount, 4);
}

// A page is laid out again by forced passes (every frame while global buttons exist).
// Those passes redraw it: what a tag starts must not start over each time.
TEST(RunCommand, ForcedPassesDoNotStartWhatTheFreshPassStarted) {
    struct Case {
        const char* tag;
        std::function<void(Engine&)> progress;  // what a few frames would change
        std::function<bool(Engine&)> kept;      // that progress is still there
    };
    // Declared outside the table because one lambda stores the pointer here and the other compares
    // against it later.
    const uint8_t* music = nullptr;
    const Case cases[] = {
        {"<SCROLL text=lines.txt sizex=100 sizey=100>", [](Engine& e) { e.scroller.countdown = 7; },
         [](Engine& e) { return e.scroller.text && e.scroller.countdown == 7; }},
        {"<JUMPY text=lines.txt>", [](Engine& e) { e.jumpy.countdown = 7; },
         [](Engine& e) { return e.jumpy.text && e.jumpy.countdown == 7; }},
        {"<SLIDESHOW text=lines.txt>", [](Engine& e) { e.slideshow.alpha = 40; },
         [](Engine& e) { return e.slideshow.text && e.slideshow.alpha == 40; }},
        {"<SCRIPT text=lines.txt>", [](Engine& e) { e.timedScript.countdown = 7; },
         [](Engine& e) { return e.timedScript.text && e.timedScript.countdown == 7; }},
        {"<PLAYMOD background name=tune.mod>",
         [&music](Engine& e) { music = CurrentDocument(e)->musicData.get(); },
         [&music](Engine& e) { return music && CurrentDocument(e)->musicData.get() == music; }},
        {"<ADDFONT name=Face size=12>", [](Engine& e) {},
         [](Engine& e) {
             // A second start would add the face again in slot 2, so an empty slot 2 means that
             // the tag did not run again.
             return e.fonts.slots[1].cellHeight == 12 && !e.fonts.slots[2].cellHeight;
         }},
        {"<BACKGROUND src=pic.bmp>",
         [](Engine& e) {
             // Marks a pixel of the loaded picture; loading it anew would bring its own colour
             // back.
             if (e.pendingBackground) e.pendingBackground->At(0, 0) = 7;
         },
         [](Engine& e) { return e.pendingBackground && e.pendingBackground->At(0, 0) == 7; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        ScriptFixture fixture({{"doc.txt", "text"},
                               {"lines.txt", "a\nb\n"},
                               {"tune.mod", "module bytes"},
                               {"pic.bmp", testing::SolidBmp(2, 2, 0x123456)}});
        Engine& e = fixture.engine();
        ASSERT_EQ(OpenDocument(e, "doc.txt", 0), 1);
        Document& d = *CurrentDocument(e);
        int32_t pending = 0;
        // Runs the tag as one layout pass: 0 stands for a fresh pass, 1 for a forced one on a page
        // already laid out.
        const auto pass = [&](uint8_t laidOut) {
            d.laidOut = laidOut;
            RunCommand(e, c.tag, true, e.wordBuffer.data(), 0, &pending, *d.resources);
        };
        pass(0);
        // From here on first-visit commands are ignored. The PLAYMOD case needs its background
        // flag, or the last fresh pass would not start the music again.
        d.shown = 1;
        c.progress(e);
        // Two forced passes, since they recur and the second must be as harmless to the progress
        // as the first.
        pass(1);
        pass(1);
        EXPECT_TRUE(c.kept(e));
        pass(0);  // the page shown again starts it again
        EXPECT_FALSE(c.kept(e));
    }
}

}  // namespace
}  // namespace kel
