// Restarting a presentation: by hand (the restart command, Ctrl+R in a window) in any
// mode, and by itself under --watch when a file of its folder changes. The engine loop
// runs in-process over a headless platform; a pixel of each frame's background shows which
// version of the files the running engine read.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app.h"
#include "app/presentation.h"
#include "archive/archive.h"
#include "fixture.h"
#include "platform/platform.h"

namespace kel {
namespace {

using namespace kel::testing;

// Plays presentations over a ProbePlatform whose hooks edit the files as chosen frames end, then
// checks from which frame the new background colour shows. Frames prepares the run and Play
// carries it through to the closing of the window, so the colours are checked only after the whole
// run. Hooks must be set before Play. The later tests leave the loop out and call the input script
// parser, the choice of source and the folder watcher directly, the watcher with tick values of
// their own.
HeadlessSettings Frames(int32_t frames, std::vector<ScriptedEvent> input = {}) {
    HeadlessSettings settings;
    settings.frames = frames;
    settings.msPerFrame = kFrameMs;
    settings.epoch = 1800000000;
    settings.input = std::move(input);
    return settings;
}

// A failed ASSERT leaves only this function; the calling test goes on to its own checks.
void Play(ProbePlatform& platform, const StartOptions& options) {
    std::string error;
    ASSERT_TRUE(RunPresentation(platform, options, error)) << error;
    EXPECT_FALSE(platform.WindowOpen());
}

TEST(WatchedFolder, EveryKindOfChangeShowsWithinASecond) {
    struct Case {
        const char* what;
        // Written after the sample, so an entry of the same name replaces the sample's file.
        Files before;  // over the sample presentation
        uint32_t first;
        std::function<void(const fs::path&)> edit;
        uint32_t then;
    };
    // Black, 0x000000, is the colour expected while the picture named by the script is not there.
    const Case cases[] = {
        {"script edited in place",
         {},
         kRed,
         [](const fs::path& f) { WriteFile(f / "config.txt", Config("blue.bmp")); },
         kBlue},
        {"picture replaced by rename, same size",
         {},
         kRed,
         [](const fs::path& f) { ReplaceFile(f / "red.bmp", SolidBmp(64, kGreen)); },
         kGreen},
        {"picture the script names added",
         {{"config.txt", Config("late.bmp")}},
         0x000000,
         [](const fs::path& f) { WriteFile(f / "late.bmp", SolidBmp(64, kBlue)); },
         kBlue},
        {"file in a subfolder, name in another case",
         {{"config.txt", Config("pics/p.bmp")}, {"Pics/P.BMP", SolidBmp(64, kRed)}},
         kRed,
         [](const fs::path& f) { WriteFile(f / "Pics/P.BMP", SolidBmp(80, kBlue)); },
         kBlue},
        {"picture removed",
         {},
         kRed,
         [](const fs::path& f) { fs::remove(f / "red.bmp"); },
         0x000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const TempFolder folder;
        WriteFolder(folder.path(), SamplePresentation());
        WriteFolder(folder.path(), c.before);
        constexpr int32_t kEditFrame = 15;
        // The run lasts 15 + 47 + 10 = 72 frames, so the new colour must also hold for some frames
        // after the deadline.
        ProbePlatform platform(Frames(kEditFrame + kSecondOfFrames + 10));
        platform.atFrameEnd[kEditFrame] = [&] { c.edit(folder.path()); };
        StartOptions options;
        options.folder = folder.path().string();
        options.watch = true;
        Play(platform, options);

        // The edit frame itself still counts as before, since the platform records the colour
        // first and runs the edit after it.
        for (int32_t n = 1; n <= kEditFrame; ++n) ASSERT_EQ(platform.Shown(n), c.first) << n;
        const int32_t from = platform.ShowsFrom(c.then);
        // ShowsFrom gives 0 when the last frame has another colour, so a change that never showed
        // fails here. The accepted frames are 16 to 62.
        EXPECT_GT(from, kEditFrame);
        EXPECT_LE(from, kEditFrame + kSecondOfFrames);
        EXPECT_EQ(platform.Log().windowsCreated, 1) << "a restart keeps the window";
    }
}

TEST(WatchedFolder, UnwatchedChangesWaitForTheRestartCommand) {
    const TempFolder folder;
    WriteFolder(folder.path(), SamplePresentation());
    // The edit at frame 30 is left for two seconds of frames, twice what a watched folder is
    // allowed, before the restart at 30 + 2 * 47 = 124.
    constexpr int32_t kRestartFrame = 30 + 2 * kSecondOfFrames;
    ProbePlatform platform(Frames(kRestartFrame + 10, {Restart(kRestartFrame)}));
    platform.atFrameEnd[30] = [&] { WriteFile(folder.path() / "config.txt", Config("blue.bmp")); };
    StartOptions options;
    options.folder = folder.path().string();
    Play(platform, options);
    for (int32_t n = 1; n < kRestartFrame; ++n) ASSERT_EQ(platform.Shown(n), kRed) << n;
    // The command arrives before its frame runs, so that same frame already shows blue.
    EXPECT_EQ(platform.ShowsFrom(kBlue), kRestartFrame);
}

TEST(Restart, DataFileIsReadAfreshAndAnUnreadableOneKeepsThePresentation) {
    const TempFolder folder;
    const fs::path data = folder.path() / "kel.dat";
    WriteFile(data, ArchiveBytes(SamplePresentation()));
    Files blue = SamplePresentation();
    blue[0].second = Config("blue.bmp");
    Files green = SamplePresentation();
    green[0].second = Config("green.bmp");

    // Each restart follows an edit below: 40 finds the blue archive, 60 finds no file, 80 finds
    // the green one.
    ProbePlatform platform(Frames(100, {Restart(40), Restart(60), Restart(80)}));
    platform.atFrameEnd[20] = [&] { ReplaceFile(data, ArchiveBytes(blue)); };
    platform.atFrameEnd[50] = [&] { fs::remove(data); };
    platform.atFrameEnd[70] = [&] { WriteFile(data, ArchiveBytes(green)); };
    StartOptions options;
    options.dataFile = data.string();
    options.window = WindowChoice::FullScreen;
    Play(platform, options);

    for (int32_t n = 1; n < 40; ++n) ASSERT_EQ(platform.Shown(n), kRed) << n;
    // This range runs across the failed restart at 60: the blue presentation must go on without
    // one different frame.
    for (int32_t n = 40; n < 80; ++n) ASSERT_EQ(platform.Shown(n), kBlue) << n;
    EXPECT_EQ(platform.ShowsFrom(kGreen), 80);
    // The window and its full-screen mode stay through every restart; the desktop mode
    // comes back once, when the window closes.
    const HeadlessLog& log = platform.Log();
    EXPECT_EQ(log.windowsCreated, 1);
    EXPECT_EQ(log.fullScreenEntries, 1);
    EXPECT_EQ(log.fullScreenLeaves, 0);
    EXPECT_EQ(log.desktopRestores, 1);
}

TEST(Restart, HeadlessInputNamesItAsCtrlRDoes) {
    std::vector<ScriptedEvent> events;
    std::string error;
    // The text after # is a remark and must not count as an argument, unlike the word "now" below.
    ASSERT_TRUE(ParseInputScript("7 restart   # Ctrl+R\n", events, error)) << error;
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].frame, 7);
    EXPECT_EQ(events[0].event.kind, EventKind::Command);
    EXPECT_EQ(events[0].event.command, kCommandRestart);
    EXPECT_FALSE(ParseInputScript("7 restart now\n", events, error));
    EXPECT_NE(error.find("line 1"), std::string::npos) << error;
}

// Each source holds a kel.txt with a text of its own, so the loaded text tells which source was
// opened.
TEST(PresentationSource, FolderThenOwnFileThenDataFile) {
    const TempFolder folder;
    const fs::path dir = folder.path() / "dir";
    WriteFolder(dir, {{"kel.txt", "folder"}});
    const fs::path data = folder.path() / "kel.dat";
    WriteFile(data, ArchiveBytes({{"kel.txt", "data file"}}));
    // The literal is split because E is a hex digit: written in one piece, the escape \x7f would
    // take it in as well.
    const std::string player =
        "\x7f"
        "ELF player bytes";
    const std::string appended = ArchiveBytes({{"kel.txt", "bundle"}});
    // The trailer records where the archive starts, right after the 17 bytes of the player, and
    // how long it is.
    const auto trailer = MakeBundleTrailer({player.size(), appended.size()});
    const fs::path bundle = folder.path() / "invitation";
    WriteFile(bundle, player + appended + std::string(trailer.begin(), trailer.end()));
    const fs::path plainPlayer = folder.path() / "kel";
    WriteFile(plainPlayer, player);
    // Nothing creates this path.
    const std::string missing = (folder.path() / "missing").string();

    struct Case {
        const char* what;
        std::string folder;
        std::string bundleFile;
        std::string dataFile;
        const char* reads;  // none: no source, with a reason
    };
    const Case cases[] = {
        {"folder", dir.string(), bundle.string(), data.string(), "folder"},
        {"bundle before the data file", "", bundle.string(), data.string(), "bundle"},
        {"player without an archive", "", plainPlayer.string(), data.string(), "data file"},
        {"no own file searched", "", "", data.string(), "data file"},
        {"missing data file", "", plainPlayer.string(), missing, nullptr},
        {"missing folder", missing, bundle.string(), data.string(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StartOptions options;
        options.folder = c.folder;
        options.bundleFile = c.bundleFile;
        options.dataFile = c.dataFile;
        std::string error;
        const std::unique_ptr<EntrySource> source = OpenPresentationSource(options, error);
        if (!c.reads) {
            EXPECT_FALSE(source);
            // The reason must name the missing path. For the missing folder this also shows that
            // the bundle and the data file, both present, are not used in its place.
            EXPECT_NE(error.find(missing), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(source) << error;
        size_t size = 0;
        const std::unique_ptr<uint8_t[]> text = source->Load("kel.txt", size, 1);
        ASSERT_TRUE(text);
        // The comparison needs a zero after the text, which the archived bytes do not include; it
        // counts on Load to leave one.
        EXPECT_STREQ(reinterpret_cast<const char*>(text.get()), c.reads);
    }
}

TEST(FolderWatcher, LooksOnlyAfterItsIntervalAndAcrossTheTickWrap) {
    const TempFolder folder;
    WriteFile(folder.path() / "a.txt", "a");
    struct Case {
        uint32_t start;
        uint32_t later;
        bool looks;
    };
    // Across the wrap the later tick is the smaller number, yet 0x100 - 0xFFFFFF00 in 32 unsigned
    // bits is 0x200, or 512 ticks elapsed. Comparing the ticks directly would get this wrong.
    const Case cases[] = {
        {1000, 1000 + kWatchInterval - 1, false},
        {1000, 1000 + kWatchInterval, true},
        {0xFFFFFF00u, 0xFFFFFF00u + kWatchInterval - 1, false},
        {0xFFFFFF00u, 0x100u, true},  // past the wrap
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.start << " then " << c.later);
        // The watcher has to exist before b.txt is written, or the file would belong to the state
        // it starts from.
        FolderWatcher watcher = WatchFolder(folder.path().string(), c.start);
        WriteFile(folder.path() / "b.txt", "new");
        // A call that comes too early must not use up the change: the next one still has to report
        // it.
        EXPECT_EQ(FolderChanged(watcher, c.later), c.looks);
        // A change is reported once; the next look sees the folder as it is.
        EXPECT_EQ(FolderChanged(watcher, c.later + 2 * kWatchInterval), !c.looks);
        EXPECT_FALSE(FolderChanged(watcher, c.later + 4 * kWatchInterval));
        // The next case starts again from a folder with a.txt alone.
        fs::remove(folder.path() / "b.txt");
    }
}

TEST(FolderWatcher, SavedFilesCountEditorScratchDoesNot) {
    struct Case {
        const char* path;
        bool counts;
    };
    // A # inside a name does not make it scratch, and a leading dot rules a file out even when it
    // is on the folder, as in .git/index.
    const Case cases[] = {
        {"kel.txt", true},         {"pics/new.png", true},      {"notes#1.txt", true},
        {".kel.txt.swp", false},   {"kel.txt~", false},         {"#kel.txt#", false},
        {".git/index", false},     {"pics/.hidden.png", false}, {".kel.dat.tmp-a1b2c3", false},
        {"pics/Thumbs.db", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const TempFolder folder;
        WriteFile(folder.path() / "kel.txt", "x");
        // Made before watching starts, so the file written into it is the only change.
        fs::create_directories(folder.path() / "pics");
        FolderWatcher watcher = WatchFolder(folder.path().string(), 0);
        // Creates missing parents such as .git; kel.txt itself grows from one byte to seven.
        WriteFile(folder.path() / c.path, "changed");
        EXPECT_EQ(FolderChanged(watcher, kWatchInterval), c.counts);
    }
}

TEST(FolderWatcher, FolderThatGoesAndComesBack) {
    const TempFolder root;
    const fs::path folder = root.path() / "show";
    WriteFile(folder / "kel.txt", "x");
    FolderWatcher watcher = WatchFolder(folder.string(), 0);
    // Each call comes one interval after the last, so each of them does look at the folder.
    EXPECT_FALSE(FolderChanged(watcher, kWatchInterval));
    fs::remove_all(folder);
    // The folder's disappearance is itself a change, reported once; the next look finds it still
    // gone and stays quiet.
    EXPECT_TRUE(FolderChanged(watcher, 2 * kWatchInterval));
    EXPECT_FALSE(FolderChanged(watcher, 3 * kWatchInterval));
    // WriteFile creates the folder again along with the file.
    WriteFile(folder / "kel.txt", "x");
    EXPECT_TRUE(FolderChanged(watcher, 4 * kWatchInterval));
    // Folders alone, with no file in them, are nothing the engine could read.
    fs::create_directories(folder / "empty/deeper");
    EXPECT_FALSE(FolderChanged(watcher, 5 * kWatchInterval));
}

}  // namespace
}  // namespace kel
