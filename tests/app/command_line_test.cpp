/*
 * Parses command lines given as lists of words and checks the fields they fill or the error they
 * give. The accepted cases come in three groups, for the player, headless runs and video, and many
 * of them reuse one CommandLine, which also shows whether an earlier parse leaks into a later one.
 * The refused cases share a single table and need a one-line message each. The help text is
 * compared with what the build can do.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "video/video.h"

namespace kel {
namespace {

// The vector parameter lets a test write its command line as a braced list. The views point to
// string literals, so they stay valid after the call.
bool Parse(std::vector<std::string_view> args, CommandLine& line, std::string& error) {
    return ParseCommandLine(args, line, error);
}

TEST(CommandLine, ReadsThePlayersOptions) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse({}, line, error));
    EXPECT_FALSE(line.headless);
    EXPECT_EQ(line.start.dataFile, "kel.dat");
    EXPECT_EQ(line.start.window, WindowChoice::ByDesktop);

    ASSERT_TRUE(Parse({"--data", "x/party.dat", "--fullscreen", "--record", "a.wav"}, line, error));
    EXPECT_EQ(line.start.dataFile, "x/party.dat");
    EXPECT_EQ(line.start.window, WindowChoice::FullScreen);
    EXPECT_EQ(line.recordFile, "a.wav");

    ASSERT_TRUE(Parse({"--dir", "pages", "--windowed"}, line, error));
    EXPECT_EQ(line.start.folder, "pages");
    EXPECT_EQ(line.start.window, WindowChoice::Windowed);

    // A file opened from a file manager (Exec=kel %f): played as --data plays it, and
    // searched for an appended archive first, so a bundle opened that way plays too.
    for (const std::vector<std::string_view>& args :
         {std::vector<std::string_view>{"x/party.dat", "--windowed"},
          std::vector<std::string_view>{"--windowed", "--data", "x/party.dat"}}) {
        ASSERT_TRUE(Parse(args, line, error)) << error;
        EXPECT_EQ(line.start.dataFile, "x/party.dat");
        EXPECT_EQ(line.start.bundleFile, "x/party.dat");
        EXPECT_EQ(line.start.window, WindowChoice::Windowed);
    }
    ASSERT_TRUE(Parse({"--headless", "--frames", "3", "party.dat"}, line, error)) << error;
    EXPECT_EQ(line.start.dataFile, "party.dat");
    // Only the last colon splits off the page number; the one in "c:" stays in the name. Without a
    // number, as in the next parse, the page is 1.
    ASSERT_TRUE(Parse({"--dir", "pages", "--start", "c:/travel.txt:3"}, line, error));
    EXPECT_EQ(line.start.startDocument, "c:/travel.txt");
    EXPECT_EQ(line.start.startPage, 3);
    ASSERT_TRUE(Parse({"--dir", "pages", "--start", "travel.txt"}, line, error));
    EXPECT_EQ(line.start.startDocument, "travel.txt");
    EXPECT_EQ(line.start.startPage, 1);

    // A --help further along does not excuse an unknown option.
    EXPECT_FALSE(Parse({"--bogus-after", "--help"}, line, error));
    ASSERT_TRUE(Parse({"--version"}, line, error));
    EXPECT_TRUE(line.version);
    EXPECT_FALSE(line.licence);
    for (const std::string_view spelling : {"--licence", "--license"}) {
        ASSERT_TRUE(Parse({spelling}, line, error)) << spelling;
        EXPECT_TRUE(line.licence) << spelling;
    }
}

TEST(CommandLine, ReadsTheHeadlessOptions) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse({"--headless", "--frames", "100", "--ms-per-frame", "10", "--start-ms",
                       "4294967295", "--epoch", "1199145600", "--input", "in.txt", "--png-at",
                       "1,32,33", "--out", "shots", "--wav", "run.wav"},
                      line, error))
        << error;
    EXPECT_TRUE(line.headless);
    EXPECT_EQ(line.frames, 100);
    EXPECT_EQ(line.msPerFrame, 10u);
    // The largest 32-bit unsigned value has to come through whole, which a parse into a signed
    // 32-bit number would not allow.
    EXPECT_EQ(line.startMs, 4294967295u);
    EXPECT_EQ(line.epoch, 1199145600);
    EXPECT_EQ(line.inputFile, "in.txt");
    EXPECT_EQ(line.pngAt, (std::vector<int32_t>{1, 32, 33}));
    EXPECT_EQ(line.outFolder, "shots");
    // --wav fills the same field as --record. Which of the two is accepted depends on --headless,
    // as the refused cases show.
    EXPECT_EQ(line.recordFile, "run.wav");

    ASSERT_TRUE(
        Parse({"--headless", "--frames", "3", "--png-every", "2", "--out", "o"}, line, error));
    EXPECT_EQ(line.pngEvery, 2);
    // The parse above left 10 ms, a start time and an epoch in this same object. Finding the
    // defaults here shows that each parse begins afresh.
    EXPECT_EQ(line.msPerFrame, 21u);
    EXPECT_FALSE(line.startMs);
    EXPECT_FALSE(line.epoch);
}

TEST(CommandLine, ReadsTheVideoOptions) {
    CommandLine line;
    std::string error;
    ASSERT_TRUE(Parse(
        {"--headless", "--frames", "50", "--video", "run.mp4", "--quality", "23", "--fps", "50"},
        line, error))
        << error;
    EXPECT_EQ(line.videoFile, "run.mp4");
    EXPECT_EQ(line.quality, 23);
    // The pace is 1000 / fps, here 1000 / 50 = 20 ms. Rates that don't divide 1000 evenly are
    // refused: 30 would need 33.3 ms and 60 would need 16.7.
    EXPECT_EQ(line.msPerFrame, 20u);

    // --fps names the frame pace in whole milliseconds.
    const std::vector<std::pair<std::string_view, uint32_t>> rates = {
        {"25", 40u}, {"40", 25u}, {"1", 1000u}, {"10", 100u}};
    for (const auto& [fps, ms] : rates) {
        ASSERT_TRUE(Parse({"--headless", "--frames", "5", "--fps", fps}, line, error)) << fps;
        EXPECT_EQ(line.msPerFrame, ms) << fps;
    }
    ASSERT_TRUE(Parse({"--headless", "--frames", "5", "--video", "a.webm"}, line, error));
    // With no --quality the field stays empty, so later code can tell an unset value from a chosen
    // one. --video alone leaves the pace at its default.
    EXPECT_FALSE(line.quality);
    EXPECT_EQ(line.msPerFrame, 21u);
}

// The help offers what the build can do: no --video or --quality in a build without
// FFmpeg's libraries, both in one with them.
TEST(CommandLine, HelpOffersVideoOnlyWhereTheBuildWritesIt) {
    const std::string help = UsageText();
    for (const char* option : {"--video", "--quality"}) {
        // Comparing the two truths fails both ways: when the help offers an option the build
        // lacks, and when it hides one the build has.
        EXPECT_EQ(help.find(option) != std::string::npos, VideoBuilt()) << option;
    }
    EXPECT_NE(help.find("--headless"), std::string::npos);
    EXPECT_NE(help.find("--fps"), std::string::npos);
}

TEST(CommandLine, RefusesBadUseInOneLine) {
    // Besides missing values, malformed numbers and unknown words, the table covers limits and
    // combinations. Frames count from 1, so 0 is refused for --frames and --png-at, and
    // 99999999999 is too large for 32 bits. --out and the --png options need each other, --quality
    // needs --video, and --start needs --dir. Only one source of data may be named, whether by
    // --data, --dir or a bare file name, and --fps and --ms-per-frame can't both set the pace.
    const std::vector<std::vector<std::string_view>> cases = {
        {"--frames"},
        {"--headless"},
        {"--headless", "--frames", "0"},
        {"--headless", "--frames", "-5"},
        {"--headless", "--frames", "12x"},
        {"--headless", "--frames", "99999999999"},
        {"--headless", "--frames", "3", "--ms-per-frame", "0"},
        {"--headless", "--frames", "3", "--start-ms", "-1"},
        {"--headless", "--frames", "3", "--epoch", "-1"},
        {"--headless", "--frames", "3", "--png-at", "1,,2", "--out", "o"},
        {"--headless", "--frames", "3", "--png-at", "0", "--out", "o"},
        {"--headless", "--frames", "3", "--png-at", "", "--out", "o"},
        {"--headless", "--frames", "3", "--png-every", "0", "--out", "o"},
        {"--headless", "--frames", "3", "--png-every", "2"},
        {"--headless", "--frames", "3", "--out", "o"},
        {"--headless", "--frames", "3", "--png-every", "2", "--png-at", "1", "--out", "o"},
        {"--headless", "--frames", "3", "--windowed"},
        {"--headless", "--frames", "3", "--record", "a.wav"},
        {"--frames", "3"},
        {"--wav", "a.wav"},
        {"--video", "a.mp4"},
        {"--headless", "--frames", "3", "--video"},
        {"--headless", "--frames", "3", "--video", ""},
        {"--headless", "--frames", "3", "--quality", "18"},
        {"--headless", "--frames", "3", "--video", "a.mp4", "--quality", "64"},
        {"--headless", "--frames", "3", "--video", "a.mp4", "--quality", "-1"},
        {"--headless", "--frames", "3", "--fps", "30"},
        {"--headless", "--frames", "3", "--fps", "60"},
        {"--headless", "--frames", "3", "--fps", "0"},
        {"--headless", "--frames", "3", "--fps", "50", "--ms-per-frame", "20"},
        {"--data", "a.dat", "--dir", "b"},
        {"--start", "kel.txt"},
        {"--dir", "b", "--start", "kel.txt:0"},
        {"--dir", "b", "--start", "kel.txt:64"},
        {"--dir", "b", "--start", ":2"},
        {"--data", ""},
        {"--data"},
        {"one.dat", "two.dat"},
        {"--data", "one.dat", "two.dat"},
        {"one.dat", "--dir", "pages"},
        {"--what"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (auto a : args) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        // Both objects are new for each case, so a message found below comes from this parse and
        // not from the one before.
        CommandLine line;
        std::string error;
        EXPECT_FALSE(ParseCommandLine(args, line, error));
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

}  // namespace
}  // namespace kel
