// What a headless run leaves when its writes fail, when it is stopped by a signal, and
// when it is pointed at what is not a regular file: an earlier file stays whole until a
// new one is, a failed write is an exit 1 that says why, and nothing waits on a FIFO.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <functional>
#include <memory>
#include <regex>

#include "support.h"
#include "tests/support/full_disk.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::Number;

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

std::string Kel() {
    return (fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel").string();
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The names in `folder` that a writer left beside its target.
std::vector<std::string> Leftovers(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(".tmp-") != std::string::npos) names.push_back(name);
    }
    return names;
}

std::vector<std::string> HeadlessRun(int32_t frames) {
    return {Kel(),     "--headless", "--frames", std::to_string(frames),
            "--epoch", "1787500000", "--data",   DemoData().string()};
}

std::vector<std::string> With(std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The video, the sound and the pictures on a disk that fills up: exit 1 with one line
// that names the file and the reason, and the earlier file as it was.
TEST(SafeOutput, AFullDiskFailsTheRunAndKeepsTheEarlierFile) {
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    const fs::path folder = testing::VideoTestFolder();
    struct Case {
        std::string what;
        uint64_t room;
        std::vector<std::string> arguments;
        std::string earlier;  // a file the run would replace; empty for none
    };
    const fs::path disk = folder / "disk";
    const std::vector<Case> cases = {
        {"video", 96 * 1024, {"--video", (disk / "run.mp4").string()}, "run.mp4"},
        {"sound", 96 * 1024, {"--wav", (disk / "run.wav").string()}, "run.wav"},
        {"pictures", 96 * 1024, {"--png-every", "1", "--out", disk.string()}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.earlier == "run.mp4" && !testing::kVideoModuleBuilt) continue;
        const testing::FullDisk full(disk, c.room);
        SCOPED_TRACE(full.How());
        if (!c.earlier.empty()) WriteText(disk / c.earlier, "the earlier file");
        const auto run = full.Run(With(HeadlessRun(200), c.arguments), folder / "stderr.txt");
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find("kel: cannot write "), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(full.Reason()), std::string::npos) << run.errors;
        if (!c.earlier.empty()) {
            EXPECT_EQ(ReadText(disk / c.earlier), "the earlier file");
        }
        EXPECT_EQ(Leftovers(disk), std::vector<std::string>{});
        // Pictures written before the disk filled are whole, none is empty, and the run
        // stopped at the first that failed.
        int32_t pictures = 0;
        for (const auto& entry : fs::directory_iterator(disk)) {
            if (entry.path().filename() == c.earlier) continue;
            EXPECT_EQ(testing::ReadPicture(entry.path()).width, 1280) << entry.path().filename();
            ++pictures;
        }
        EXPECT_LT(pictures, 200);
        if (c.earlier.empty()) {
            EXPECT_NE(run.errors.find("frame-" +
                                      std::string(6 - std::to_string(pictures + 1).size(), '0') +
                                      std::to_string(pictures + 1) + ".png"),
                      std::string::npos)
                << run.errors;
        }
    }
}

// SIGINT and SIGTERM end a recording with its last whole frame: a file that plays, of as
// many frames as the one line says, sound as long as the pictures.
TEST(SafeOutput, ASignalFinishesTheRecordingAtTheLastWholeFrame) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    ASSERT_TRUE(testing::HaveProgram("ffprobe")) << "scripts/setup.sh installs ffmpeg";
    const fs::path folder = testing::VideoTestFolder();
    for (const int signal : {SIGINT, SIGTERM}) {
        const std::string name = signal == SIGINT ? "SIGINT" : "SIGTERM";
        SCOPED_TRACE(name);
        const fs::path video = folder / (name + ".mp4");
        const fs::path wav = folder / (name + ".wav");
        WriteText(video, "the earlier file");
        const fs::path errors = folder / (name + ".txt");
        const pid_t pid = fork();
        if (pid == 0) {
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            const std::vector<std::string> argv =
                With(HeadlessRun(1000000), {"--video", video.string(), "--wav", wav.string()});
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        // Never left running, whatever fails below.
        bool reaped = false;
        const std::unique_ptr<void, std::function<void(void*)>> reaper(&reaped, [pid](void* done) {
            if (*static_cast<bool*>(done)) return;
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        });
        // Stopped once it has recorded a while.
        ASSERT_TRUE(testing::PollUntil([&] { return !Leftovers(folder).empty(); },
                                       std::chrono::seconds(60)));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        kill(pid, signal);
        int raw = 0;
        reaped = testing::PollUntil([&] { return waitpid(pid, &raw, WNOHANG) == pid; },
                                    std::chrono::seconds(120));
        ASSERT_TRUE(reaped) << "still running after " << name;
        ASSERT_TRUE(WIFEXITED(raw));
        EXPECT_EQ(WEXITSTATUS(raw), 128 + signal);
        const std::string said = ReadText(errors);
        std::smatch match;
        ASSERT_TRUE(std::regex_search(
            said, match,
            std::regex("^kel: stopped by " + name + " after frame ([0-9]+) of 1000000; \"[^\"]*" +
                       name + ".mp4\" and \"[^\"]*" + name + ".wav\" end there\n$")))
            << said;
        const int frames = std::stoi(match[1]);
        EXPECT_GT(frames, 0);
        const auto streams = testing::ProbeStreams(video);
        const testing::ProbedStream* pictures = testing::StreamOfType(streams, "video");
        ASSERT_NE(pictures, nullptr) << "the recording plays";
        EXPECT_EQ(Number(*pictures, "nb_read_frames"), frames);
        EXPECT_NEAR(testing::EndTime(video), frames * 0.021, 0.03);
        // 44,100 stereo 16-bit frames a second after the 44-byte header.
        EXPECT_NEAR(double(fs::file_size(wav) - 44) / 4, frames * 0.021 * 44100, 1);
        EXPECT_EQ(Leftovers(folder), std::vector<std::string>{});
    }
}

// A FIFO or a device wherever a run reads or writes a file is refused at once, in one
// line, instead of waiting for the other end.
TEST(SafeOutput, FifosAndDevicesAreRefusedAtOnce) {
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    const fs::path folder = testing::VideoTestFolder();
    const fs::path fifo = folder / "fifo";
    for (const char* name : {"fifo", "fifo.mp4", "fifo.wav"}) {
        ASSERT_EQ(::mkfifo((folder / name).c_str(), 0644), 0);
    }
    fs::create_directories(folder / "shots");
    ASSERT_EQ(::mkfifo((folder / "shots" / "frame-000002.png").c_str(), 0644), 0);
    fs::create_symlink(folder / "elsewhere.wav", folder / "link.wav");
    // A device node of our own, the null device's numbers, where one may be made.
    const fs::path device = folder / "null.wav";
    const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    // A video module that is a FIFO, beside a copy of kel.
    fs::create_directories(folder / "bin");
    fs::copy_file(Kel(), folder / "bin" / "kel");
    ASSERT_EQ(::mkfifo((folder / "bin" / fs::path(KEL_VIDEO_MODULE).filename()).c_str(), 0644), 0);
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
        bool video = false;
    };
    std::vector<Case> cases = {
        {{"--input", fifo.string()}, "is not a regular file"},
        {{"--input", "/dev/zero"}, "is not a regular file"},
        {{"--video", (folder / "fifo.mp4").string()}, "is not a regular file", true},
        {{"--wav", (folder / "fifo.wav").string()}, "is not a regular file"},
        {{"--wav", (folder / "link.wav").string()}, "is a link"},
        {{"--png-every", "1", "--out", (folder / "shots").string()}, "frame-000002.png"},
    };
    if (haveDevice) cases.push_back({{"--wav", device.string()}, "is not a regular file"});
    const testing::FullDisk unlimited(folder / "unused", uint64_t(1) << 40);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments[1]);
        if (c.video && !testing::kVideoModuleBuilt) continue;
        const auto run = unlimited.Run(With(HeadlessRun(5), c.arguments), folder / "stderr.txt");
        EXPECT_EQ(run.status, 1) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    }
    EXPECT_FALSE(fs::exists(folder / "elsewhere.wav"));
    if (haveDevice) {
        EXPECT_TRUE(fs::is_character_file(device)) << "the device is left as it was";
    }
    if (testing::kVideoModuleBuilt) {
        std::vector<std::string> run = HeadlessRun(5);
        run[0] = (folder / "bin" / "kel").string();
        const auto refused =
            unlimited.Run(With(run, {"--video", (folder / "run.mp4").string()}), folder / "e.txt");
        EXPECT_EQ(refused.status, 1) << refused.errors;
        EXPECT_NE(refused.errors.find("is not a regular file"), std::string::npos)
            << refused.errors;
    }
}

}  // namespace
}  // namespace kel
