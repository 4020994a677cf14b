// Runs the kel program itself, headless, on data files the tests write.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "fixture.h"
#include "tests/support/entries.h"
#include "tests/support/run_support.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::SolidBmp;
using testing::TestFolder;
using testing::WriteArchive;

// Drives the built kel binary through the shell in headless mode and judges it from outside, by
// exit status, captured output, PNG frames and WAV sound. A test fills its own folder with a data
// file or loose entries, sometimes with an input script of events, then calls RunKel and inspects
// what was left there. Runs in one folder share stdout.txt and stderr.txt, so a later run replaces
// the output of an earlier one. File contents are read as raw bytes, and a file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// 0xRRGGBB of a pixel of a PNG the run wrote; 0xFFFFFFFF when it cannot be read.
uint32_t PixelOf(const fs::path& png, int x, int y) {
    const testing::Picture picture = testing::ReadPicture(png);
    // A real colour uses only the low 24 bits, so this value can never equal an expected one and
    // the comparison fails.
    if (x >= picture.width || y >= picture.height) return 0xFFFFFFFFu;
    return picture.At(x, y);
}

struct KelResult {
    int status = -1;
    std::string errors;
};

// The shell splits the arguments at spaces, which lets one string carry several options; paths put
// into it must therefore hold no spaces.
KelResult RunKel(const fs::path& folder, const std::string& arguments) {
    const fs::path errors = folder / "stderr.txt";
    const std::string command = std::string(KEL_BINARY_DIR) + "/src/app/kel " + arguments + " 2>" +
                                errors.string() + " >" + (folder / "stdout.txt").string();
    const int raw = std::system(command.c_str());
    KelResult run;
    // std::system returns a wait status, not an exit code: on Linux an exit with 1 arrives as 256.
    // An end by signal becomes -1, which matches neither the 0 nor the 1 the tests expect.
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.errors = ReadFile(errors);
    return run;
}

std::vector<std::string> PngsIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no set order. The zero-padded frame numbers make the sorted names
    // run in frame order.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(KelHeadless, TheExitFlagShowsOneFrameAndEnds) {
    const fs::path folder = TestFolder();
    const std::string data =
        WriteArchive(folder, {{"config.txt", "<SETENGINE exit>\n"}, {"kel.txt", "Hello\n"}});
    const KelResult run = RunKel(folder, "--headless --frames 40 --png-every 1 --out " +
                                             (folder / "shots").string() + " --data " + data);
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // With 40 frames allowed and a picture asked of each, a single PNG shows that the run stopped
    // by itself after the first.
    EXPECT_EQ(PngsIn(folder / "shots"), std::vector<std::string>{"frame-000001.png"});
}

TEST(KelHeadless, RightButtonGoesBackToTheFirstDocument) {
    const fs::path folder = TestFolder();
    const std::string config =
        "<SETENGINE text>\n"
        "<BUTTON x=1200 y=1000 sizex=10 sizey=10 abs class=1 q=3 data=second.txt key=79>\n";
    const std::string data = WriteArchive(folder, {{"config.txt", config},
                                                   {"kel.txt", "<IMAGE src=red.bmp x=0 y=0>\n"},
                                                   {"second.txt", "<IMAGE src=blue.bmp x=0 y=0>\n"},
                                                   {"red.bmp", SolidBmp(64, 64, 0xFF2010)},
                                                   {"blue.bmp", SolidBmp(64, 64, 0x1030F0)}});
    const fs::path input = folder / "input.txt";
    std::ofstream(input) << "40 key 79   # opens second.txt\n"
                            "80 rclick   # and back\n"
                            "120 rclick  # the first document stays\n";
    const fs::path shots = folder / "shots";
    const KelResult run =
        RunKel(folder, "--headless --frames 160 --png-at 39,75,79,115,155 --out " + shots.string() +
                           " --input " + input.string() + " --data " + data);
    ASSERT_EQ(run.status, 0) << run.errors;
    struct Expect {
        int frame;
        uint32_t pixel;
    };
    // Frames 39 and 79 are the last before the events at 40 and 80, so they still show the old
    // document. Frames 75, 115 and 155 come 35 frames after an event, leaving time for the change.
    // Pixel (20, 20) lies inside the 64x64 picture at the origin.
    const Expect expected[] = {
        {39, 0xFF2010}, {75, 0x1030F0}, {79, 0x1030F0}, {115, 0xFF2010}, {155, 0xFF2010}};
    for (const Expect& e : expected) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%06d.png", e.frame);
        EXPECT_EQ(PixelOf(shots / name, 20, 20), e.pixel) << name;
    }
}

TEST(KelHeadless, SameInputGivesTheSamePixelsAndSamples) {
    const fs::path folder = TestFolder();
    const std::string data = WriteArchive(folder, {{"config.txt", "<SETENGINE text>\n"},
                                                   {"kel.txt", "Some text\n<NEXTPAGE>\nMore\n"}});
    const fs::path input = folder / "input.txt";
    std::ofstream(input) << "5 move 900 400\n6 click\n";
    std::vector<std::string> results;
    // The two runs differ only in their output folder; start time, epoch and input script are the
    // same.
    for (const char* run : {"a", "b"}) {
        const fs::path out = folder / run;
        const KelResult result =
            RunKel(folder,
                   "--headless --frames 45 --start-ms 1000 --epoch 1199145600 --png-at 45 "
                   "--out " +
                       out.string() + " --wav " + (out / "sound.wav").string() + " --input " +
                       input.string() + " --data " + data);
        ASSERT_EQ(result.status, 0) << result.errors;
        results.push_back(ReadFile(out / "frame-000045.png") + ReadFile(out / "sound.wav"));
    }
    EXPECT_EQ(results[0], results[1]);
    // The null device rendered the sound of exactly the 45 frames of 21 ms.
    const std::string wav = ReadFile(folder / "a" / "sound.wav");
    // In a WAV file the "data" tag is followed by a 4-byte length and then the samples, hence the
    // 8 bytes required below.
    const size_t chunk = wav.find("data");
    ASSERT_NE(chunk, std::string::npos);
    ASSERT_GE(wav.size(), chunk + 8);
    uint32_t bytes = 0;
    std::memcpy(&bytes, wav.data() + chunk + 4, 4);
    const double frames = bytes / 4.0;
    // 45 frames of 21 ms are 945 ms, or 41674.5 sample frames of 4 bytes at 44.1 per ms. The
    // tolerance admits 41674 or 41675.
    EXPECT_NEAR(frames, 45 * 21 * 44.1, 1.0);
}

TEST(KelHeadless, BadUseEndsWithOneLineAndExitCodeOne) {
    const fs::path folder = TestFolder();
    const std::string data = WriteArchive(folder, {{"kel.txt", "Hello\n"}});
    std::ofstream(folder / "bad-input.txt") << "3 click\n4 wiggle\n";
    fs::remove(folder / "fifo");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0644), 0);
    // kel.dat is a regular file, so no output folder can be made beneath it. The fifo has no
    // writer, so a plain blocking open for reading would wait forever.
    const std::string cases[] = {
        "--headless --frames 5 --data " + (folder / "missing.dat").string(),
        "--data " + (folder / "missing.dat").string(),
        "--headless --frames 0 --data " + data,
        "--headless --frames 5 --input " + (folder / "bad-input.txt").string() + " --data " + data,
        "--headless --frames 5 --input " + (folder / "no-such-input.txt").string() + " --data " +
            data,
        "--headless --frames 5 --png-every 1 --out " + (folder / "kel.dat" / "x").string() +
            " --data " + data,
        "--dir " + (folder / "no-such-folder").string(),
        "--frobnicate",
        // Special files answer at once instead of blocking or reading without end.
        "--headless --frames 5 --data " + (folder / "fifo").string(),
        "--data /dev/zero",
        "--headless --frames 5 --input /dev/zero --data " + data,
    };
    for (const std::string& arguments : cases) {
        SCOPED_TRACE(arguments);
        const KelResult run = RunKel(folder, arguments);
        EXPECT_EQ(run.status, 1);
        // Must stop the test here: on empty output, size() - 1 below would wrap around.
        ASSERT_FALSE(run.errors.empty());
        // The first newline must also be the last character, which means exactly one finished
        // line.
        EXPECT_EQ(run.errors.find('\n'), run.errors.size() - 1) << run.errors;
        EXPECT_EQ(run.errors.rfind("kel: ", 0), 0u) << run.errors;
    }
    const KelResult help = RunKel(folder, "--help");
    EXPECT_EQ(help.status, 0);
    // stdout.txt now holds the help text, since this was the latest run.
    EXPECT_NE(ReadFile(folder / "stdout.txt").find("--headless"), std::string::npos);
}

TEST(KelHeadless, RunsFromAFolderOfEntries) {
    const fs::path folder = TestFolder();
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    // The capital C matters: the other tests write config.txt, and the single frame expected below
    // appears only if this entry is found despite its case.
    std::ofstream(pages / "Config.txt") << "<SETENGINE exit>\n";
    std::ofstream(pages / "kel.txt") << "Hello\n";
    const KelResult run =
        RunKel(folder, "--headless --frames 30 --png-every 1 --out " + (folder / "shots").string() +
                           " --dir " + pages.string());
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(PngsIn(folder / "shots"), std::vector<std::string>{"frame-000001.png"});
}

}  // namespace
}  // namespace kel
