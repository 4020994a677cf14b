/*
 * Runs the application without a real window, from start-up through window events and the message
 * loop to shutdown. Start writes a small archive, builds a headless platform and an engine on it,
 * and calls StartUp; a test then sends events straight to the handler or lets the loop play a set
 * number of frames. Results are read from the engine's fields and from the log the platform keeps.
 * An engine has to be shut down and released before its platform is replaced, which is why tests
 * that start several times do both between runs.
 */
#include "app/app.h"
#include "engine/tick.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "archive/archive.h"
#include "engine/engine.h"
#include "fixture.h"
#include "script/document.h"

namespace kel {
namespace {

using testing::TestFolder;
using testing::WriteArchive;

// The gate opens only when more than the interval has gone by, and the comparison has to hold
// where the 32-bit tick changes sign or wraps. A stamp of -12 is tick 4294967284 unsigned, so tick
// 10 is 22 ms later and opens the gate, while tick 7 is only 19 ms later and does not.
TEST(TickGate, OpensOnlyOnceTheDeadlineHasPassed) {
    struct Case {
        uint32_t tick;
        int32_t stamp;
        int32_t interval;
        bool opens;
    };
    const Case cases[] = {
        {1020, 1000, 20, false},  // 20 ms after: still shut
        {1021, 1000, 20, true},   // 21 ms after
        {5000, 1000, 20, true},
        {999, 1000, 20, false},  // the clock behind the stamp
        {20, 0, 20, false},      // the first frame after start-up needs a tick above 20
        {21, 0, 20, true},
        {static_cast<uint32_t>(INT32_MAX) + 16u, INT32_MAX - 5, 20, true},  // across the sign
        {static_cast<uint32_t>(INT32_MAX) + 15u, INT32_MAX - 5, 20, false},
        {10u, -12, 20, true},  // across the wrap of the unsigned tick
        {7u, -12, 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.tick << " after " << c.stamp);
        // TickGate writes to its third argument, so it gets a copy. An open gate stores the tick
        // itself and not the deadline: tick 5000 after stamp 1000 leaves 5000, not 1020. A shut
        // gate leaves the stamp alone.
        int32_t stamp = c.stamp;
        EXPECT_EQ(TickGate(c.tick, TickAfter(c.stamp, c.interval), stamp), c.opens);
        EXPECT_EQ(stamp, c.opens ? static_cast<int32_t>(c.tick) : c.stamp);
    }
}

// Holds one running application for a test. Members are destroyed in reverse order, so the engine
// goes before the platform whose raw pointer it was given.
class AppTest : public ::testing::Test {
  protected:
    // May be called again in one test, but only after ShutDown and engine.reset(), since the
    // second line destroys the old platform. The ASSERT at the end leaves only this function: a
    // test carries on after a failed start.
    void Start(HeadlessSettings settings,
               const std::vector<std::pair<std::string, std::string>>& files,
               WindowChoice window = WindowChoice::ByDesktop) {
        folder = TestFolder();
        platform = std::make_unique<HeadlessPlatform>(std::move(settings));
        engine = std::make_unique<Engine>(platform.get(), nullptr);
        StartOptions options;
        options.dataFile = WriteArchive(folder, files);
        options.window = window;
        std::string error;
        ASSERT_TRUE(StartUp(*engine, options, source, error)) << error;
    }
    // Tests that shut the engine down themselves also reset it, and the check skips those.
    void TearDown() override {
        if (engine) ShutDown(*engine);
    }
    // Calls the handler directly, past the platform's scripted input, so the effect is there on
    // return. Key and command come after the coordinates, which is why those events are sent with
    // leading zeros.
    void Send(EventKind kind, int32_t x = 0, int32_t y = 0, int32_t key = 0, int32_t command = 0) {
        HandleWindowEvent(*engine, {kind, x, y, key, command});
    }

    std::filesystem::path folder;
    std::unique_ptr<HeadlessPlatform> platform;
    std::unique_ptr<Engine> engine;
    std::unique_ptr<EntrySource> source;
};

TEST_F(AppTest, WindowStyleAndFullScreenModeFollowTheDesktop) {
    struct Case {
        DisplayMode desktop;
        WindowChoice choice;
        WindowStyle style;
        bool namesMode;
        ScreenRect usable = {};  // empty: the whole desktop
    };
    const uint32_t all = kModeBitsPerPixel | kModeWidth | kModeHeight;
    // The frame is 1280 x 1024. A desktop larger both ways gets a caption and a named full-screen
    // mode. One that matches in one direction and is no smaller in the other has no room for a
    // caption, so the window is borderless and the mode stays unnamed. The usable area counts as
    // well: 994 free rows on a 1024-row desktop bring the caption back.
    const Case cases[] = {
        {{1600, 1200, 32, all}, WindowChoice::ByDesktop, WindowStyle::Captioned, true},
        {{1920, 1200, 16, all}, WindowChoice::ByDesktop, WindowStyle::Captioned, true},
        {{1920, 1080, 32, all}, WindowChoice::ByDesktop, WindowStyle::Captioned, true},
        {{1280, 1024, 32, all}, WindowChoice::ByDesktop, WindowStyle::Borderless, false},
        {{1920, 1024, 32, all}, WindowChoice::ByDesktop, WindowStyle::Borderless, false},
        {{1280, 1200, 32, all}, WindowChoice::ByDesktop, WindowStyle::Borderless, false},
        // Smaller than the frame: a captioned window, which the platform scales down.
        {{1024, 768, 32, all}, WindowChoice::ByDesktop, WindowStyle::Captioned, false},
        {{1366, 768, 32, all}, WindowChoice::ByDesktop, WindowStyle::Captioned, false},
        {{1280, 1024, 32, all},
         WindowChoice::ByDesktop,
         WindowStyle::Captioned,
         false,
         {0, 0, 1280, 994}},  // a panel takes 30 rows
        {{1024, 768, 32, all}, WindowChoice::Windowed, WindowStyle::Captioned, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.desktop.width << "x" << c.desktop.height);
        HeadlessSettings settings;
        settings.desktop = c.desktop;
        settings.usable = c.usable;
        Start(settings, {{"kel.txt", "Hello\n"}}, c.choice);
        EXPECT_EQ(platform->Log().windowsCreated, 1);
        EXPECT_EQ(platform->Log().style, c.style);
        EXPECT_EQ(engine->desktopMode.width, c.desktop.width);
        // An empty field mask means no mode was named. A named mode takes its size from the frame
        // but its colour depth from the desktop, so the 16-bit desktop expects 16 here.
        const DisplayMode& mode = engine->fullScreenMode;
        if (c.namesMode) {
            EXPECT_EQ(mode.fields, all);
            EXPECT_EQ(mode.width, 1280);
            EXPECT_EQ(mode.height, 1024);
            EXPECT_EQ(mode.bitsPerPixel, c.desktop.bitsPerPixel);
        } else {
            EXPECT_EQ(mode.fields, 0u);
        }
        ShutDown(*engine);
        engine.reset();
    }
}

TEST_F(AppTest, RecordsInputForTheNextButtonPass) {
    Start({}, {{"kel.txt", "Hello\n"}});
    Send(EventKind::MouseMove, 640, 512);
    EXPECT_EQ(engine->mousePosition.x, 640);
    EXPECT_EQ(engine->mousePosition.y, 512);
    Send(EventKind::MouseMove, 65536 + 7, -1);  // each coordinate is an unsigned 16-bit value
    // 65543 keeps only its low 16 bits, which are 7, and -1 becomes 65535.
    EXPECT_EQ(engine->mousePosition.x, 7);
    EXPECT_EQ(engine->mousePosition.y, 65535);
    Send(EventKind::LeftButton);
    Send(EventKind::LeftButton);
    // Two presses before a button pass still leave 1: this is a state and not a count. The key
    // below works in a similar way, with the later press replacing the earlier one.
    EXPECT_EQ(engine->clickState, 1);
    Send(EventKind::Key, 0, 0, 37);
    Send(EventKind::Key, 0, 0, 39);
    EXPECT_EQ(engine->lastKey, 39);
    Send(EventKind::Command, 0, 0, 0, kCommandHelp);
    EXPECT_TRUE(platform->WindowOpen());
    Send(EventKind::Command, 0, 0, 0, kCommandExit);
    EXPECT_FALSE(platform->WindowOpen());
}

TEST_F(AppTest, RightButtonGoesBackOneDocumentButNeverPastTheFirst) {
    Start({}, {{"kel.txt", "First\n"}, {"second.txt", "Second\n"}});
    ASSERT_EQ(engine->documents.count, 1);
    Send(EventKind::RightButton);
    EXPECT_EQ(engine->documents.count, 1);
    EXPECT_STREQ(CurrentDocument(*engine)->name, "kel.txt");

    ASSERT_EQ(OpenDocument(*engine, "second.txt", 0), 1);
    // Both documents are marked as laid out and the fade is set part-way, so the zeros checked
    // below can only come from going back.
    CurrentDocument(*engine)->laidOut = 1;
    engine->documents.entries[0]->laidOut = 1;
    engine->pageFadeLevel = 96;
    Send(EventKind::RightButton);
    ASSERT_EQ(engine->documents.count, 1);
    EXPECT_STREQ(CurrentDocument(*engine)->name, "kel.txt");
    EXPECT_EQ(CurrentDocument(*engine)->laidOut, 0);  // laid out and faded in afresh
    EXPECT_EQ(engine->pageFadeLevel, 0);
}

TEST_F(AppTest, FullScreenMinimiseAndLeaveFollowTheDisplayState) {
    Start({}, {{"kel.txt", "Hello\n"}});
    const HeadlessLog& log = platform->Log();
    Send(EventKind::Maximised);
    EXPECT_TRUE(engine->fullScreenActive);
    EXPECT_NE(engine->savedWindowStyle, 0);
    Send(EventKind::Maximised);  // already full screen
    EXPECT_EQ(log.fullScreenEntries, 1);

    Send(EventKind::Minimised);  // desktop back, but still counted as full screen
    EXPECT_EQ(log.minimises, 1);
    EXPECT_EQ(log.desktopRestores, 1);
    EXPECT_TRUE(engine->fullScreenActive);
    // Minimising left fullScreenActive set, so the Maximised that follows counts as already full
    // screen and adds no second entry.
    Send(EventKind::Restored);
    Send(EventKind::Maximised);
    EXPECT_EQ(log.fullScreenEntries, 1);

    LeaveFullScreen(*engine);
    EXPECT_FALSE(engine->fullScreenActive);
    EXPECT_EQ(log.fullScreenLeaves, 1);
    LeaveFullScreen(*engine);  // only while full screen
    EXPECT_EQ(log.fullScreenLeaves, 1);
    Send(EventKind::Maximised);
    EXPECT_EQ(log.fullScreenEntries, 2);

    Send(EventKind::Minimised);  // windowed minimise touches no display mode
    LeaveFullScreen(*engine);
    Send(EventKind::Minimised);
    // The second restore came from the Minimised sent while full screen. Neither LeaveFullScreen
    // nor the windowed Minimised after it adds to this count.
    EXPECT_EQ(log.desktopRestores, 2);
}

TEST_F(AppTest, AltEnterAndF11ToggleFullScreenUnlessAButtonHasF11) {
    Start({}, {{"kel.txt", "Hello\n"}});
    const HeadlessLog& log = platform->Log();
    Send(EventKind::Command, 0, 0, 0, kCommandFullScreen);
    EXPECT_TRUE(engine->fullScreenActive);
    Send(EventKind::Command, 0, 0, 0, kCommandFullScreen);
    EXPECT_FALSE(engine->fullScreenActive);
    // With no button on F11 the key is used up by the toggle and never reaches lastKey.
    Send(EventKind::Key, 0, 0, vk::F11);
    EXPECT_TRUE(engine->fullScreenActive);
    EXPECT_EQ(engine->lastKey, 0) << "the reader's key is not the presentation's";
    Send(EventKind::Key, 0, 0, vk::F11);
    EXPECT_FALSE(engine->fullScreenActive);
    EXPECT_EQ(log.fullScreenEntries, 2);
    EXPECT_EQ(log.fullScreenLeaves, 2);
    Send(EventKind::Key, 0, 0, vk::F1 + 9);  // F10 is the presentation's as ever
    EXPECT_EQ(engine->lastKey, vk::F1 + 9);
    EXPECT_FALSE(engine->fullScreenActive);

    ShutDown(*engine);
    engine.reset();
    // 122 is the virtual key code of F11, so this button claims the key and F11 now goes to
    // lastKey instead of toggling.
    Start({}, {{"config.txt", "<BUTTON x=0 y=0 sizex=10 sizey=10 class=1 q=1 key=122>\n"},
               {"kel.txt", "Hello\n"}});
    Send(EventKind::Key, 0, 0, vk::F11);
    EXPECT_FALSE(engine->fullScreenActive) << "a button of the presentation has F11";
    EXPECT_EQ(engine->lastKey, vk::F11);
    Send(EventKind::Command, 0, 0, 0, kCommandFullScreen);  // Alt+Enter reaches no button
    EXPECT_TRUE(engine->fullScreenActive);
}

TEST_F(AppTest, SetEngineTitleNamesTheWindowAndARestartNamesItAfresh) {
    struct Case {
        std::string config;
        std::string title;
    };
    // Title bytes that form valid UTF-8 are kept; otherwise they are read as Windows-1252 and
    // converted. So E9 becomes C3 A9, 80 becomes E2 82 AC, and a lone C3, which starts a sequence
    // but doesn't finish it, becomes C3 83. Without a title the default name is used.
    const Case cases[] = {
        {"<SETENGINE text title=\"Harbour Lights 2027\">\n", "Harbour Lights 2027"},
        {"<SETENGINE text>\n", kWindowTitle},
        {"<SETENGINE text title=\"Caf\xE9 \x80 night\">\n", "Caf\xC3\xA9 \xE2\x82\xAC night"},
        {"<SETENGINE text title=\"Caf\xC3\xA9\">\n", "Caf\xC3\xA9"},  // UTF-8 stays
        {"<SETENGINE text title=\"\xC3\">\n", "\xC3\x83"},  // a cut sequence is Windows-1252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        Start({}, {{"config.txt", c.config}, {"kel.txt", "Hello\n"}});
        EXPECT_EQ(platform->Log().title, c.title);
        ShutDown(*engine);
        engine.reset();
    }
    // The same window through a restart: the new presentation has no title of its own.
    Start({}, {{"config.txt", "<SETENGINE text title=Lights>\n"}, {"kel.txt", "Hello\n"}});
    EXPECT_EQ(platform->Log().title, "Lights");
    ShutDown(*engine);
    // A new engine on the old platform keeps the log, where the title still reads "Lights" until
    // StartPresentation sets it again.
    engine = std::make_unique<Engine>(platform.get(), nullptr);
    const std::unique_ptr<EntrySource> fresh =
        OpenArchiveSource(WriteArchive(folder, {{"kel.txt", "Hello\n"}}));
    ASSERT_TRUE(fresh);
    StartPresentation(*engine, *fresh);
    EXPECT_EQ(platform->Log().title, kWindowTitle);
    // The source in fresh lives only as long as this test body. TearDown runs after it is gone, so
    // the engine started on it has to be shut down here.
    ShutDown(*engine);
    engine.reset();
}

TEST_F(AppTest, ARefusedFullScreenChangesNothing) {
    HeadlessSettings settings;
    settings.fullScreenWorks = false;
    Start(settings, {{"kel.txt", "Hello\n"}});
    Send(EventKind::Maximised);
    EXPECT_FALSE(engine->fullScreenActive);
    // The style is saved only for a switch that takes place; after a refusal it is still 0.
    EXPECT_EQ(engine->savedWindowStyle, 0);
    EXPECT_EQ(platform->Log().fullScreenEntries, 0);
}

TEST_F(AppTest, TheLoopEndsInTheDesktopModeWhenLeftInFullScreen) {
    HeadlessSettings settings;
    settings.frames = 3;
    Start(settings, {{"kel.txt", "Hello\n"}}, WindowChoice::FullScreen);
    // Full screen is entered during StartUp, before the loop runs. Nothing here calls
    // LeaveFullScreen, so the single restore below comes from the loop's own ending.
    EXPECT_TRUE(engine->fullScreenActive);
    RunMessageLoop(*engine);
    EXPECT_EQ(platform->Log().desktopRestores, 1);
}

TEST_F(AppTest, StepsRunEvery21MillisecondsOfTheClockWhateverThePace) {
    struct Case {
        uint32_t msPerFrame;
        int32_t frames;
        int32_t lastFrameOffset;  // tick of the last step run, from the first
    };
    // A pass runs each step that has come due, 21 ms apart, up to five. At 40 ms a frame the
    // passes at 0, 40, 80 and 120 run steps 0, then 21, then 42 and 63, then 84 and 105. With 100
    // ms frames the cap is reached at 189, but the next step is due only at 210, so the clock
    // stays there. After 2000 ms five steps reach just 105 with more still owed, so the clock
    // jumps to the pass.
    const Case cases[] = {
        {21, 5, 4 * 21},  // every pass runs a step
        {10, 7, 42},      // passes at 0, 10, ..., 60 ms: steps at 0, 21 and 42
        {7, 7, 42},       // steps at 0, 21 and 42
        {16, 8, 105},     // passes up to 112 ms: steps at 0, 21, ..., 105
        {40, 4, 105},     // late passes catch up: 1 step at 40, 2 at 80, 2 at 120
        {100, 3, 189},    // 4 steps at 100 ms, then the cap of 5 at 200
        {2000, 2, 2000},  // a stall: 5 steps, and the clock goes on from the pass
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.msPerFrame);
        HeadlessSettings settings;
        settings.frames = c.frames;
        settings.msPerFrame = c.msPerFrame;
        // frameClock holds absolute ticks, so a start other than 0 shows that steps are counted
        // from the first pass.
        settings.startMs = 5000;
        Start(settings, {{"kel.txt", "Hello\n"}});
        RunMessageLoop(*engine);
        EXPECT_EQ(engine->frameClock, 5000 + c.lastFrameOffset);
        EXPECT_FALSE(platform->WindowOpen());
        ShutDown(*engine);
        engine.reset();
    }
}

TEST_F(AppTest, QuitAndCloseRequestsEndTheRunAtTheirFrame) {
    HeadlessSettings settings;
    // Far more frames than either run should use, so a low frame number proves that the request
    // ended the loop.
    settings.frames = 50;
    std::string error;
    ASSERT_TRUE(ParseInputScript("4 quit\n", settings.input, error));
    Start(settings, {{"kel.txt", "Hello\n"}});
    RunMessageLoop(*engine);
    EXPECT_EQ(platform->Frame(), 4);
    ShutDown(*engine);
    engine.reset();

    HeadlessSettings closing;
    closing.frames = 50;
    Start(closing, {{"kel.txt", "Hello\n"}});
    engine->closeRequested = true;  // as the exit flag leaves it during the first frame
    RunMessageLoop(*engine);
    EXPECT_EQ(platform->Frame(), 1);
    EXPECT_FALSE(platform->WindowOpen());
}

TEST_F(AppTest, StartsWithoutConfigurationOrFirstDocument) {
    HeadlessSettings settings;
    settings.frames = 10;
    std::string error;
    // Clicks, a step back and a key arrive while no document is open, so each handler has to cope
    // with an empty stack.
    ASSERT_TRUE(ParseInputScript("2 click 10 10\n3 rclick\n4 key 39\n5 click 1200 500\n",
                                 settings.input, error));
    Start(settings, {{"other.txt", "Not the first document\n"}});
    EXPECT_EQ(engine->documents.count, 0);
    EXPECT_EQ(engine->firstPageButton, 0);
    // With no configuration the page area covers the whole 1280 x 1024 frame.
    EXPECT_EQ(engine->pageArea.window.right, 1280);
    EXPECT_EQ(engine->pageArea.window.bottom, 1024);
    EXPECT_FALSE(engine->configText);
    RunMessageLoop(*engine);  // input and frames with an empty stack
    EXPECT_EQ(engine->documents.count, 0);
    // The counter ends one past the last of the 10 frames, so the input stopped none of them.
    EXPECT_EQ(platform->Frame(), 11);
}

// A failed start leaves no source and no archive pointer behind, and names the file in the error.
// ShutDown is still called at the end, as it must accept an engine that never started.
TEST(StartUp, AMissingDataFileIsReportedInOneLine) {
    HeadlessPlatform platform;
    Engine engine(&platform, nullptr);
    StartOptions options;
    options.dataFile = (TestFolder() / "missing.dat").string();
    std::unique_ptr<EntrySource> source;
    std::string error;
    EXPECT_FALSE(StartUp(engine, options, source, error));
    EXPECT_NE(error.find("missing.dat"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_FALSE(source);
    EXPECT_EQ(engine.archive, nullptr);
    ShutDown(engine);
}

}  // namespace
}  // namespace kel
