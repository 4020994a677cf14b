// `kel --headless --video` on the bundled demo: the file holds the run's frames
// and sound, as its PNG pictures and its WAV show them.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "support.h"
#include "video/video.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::Number;
using testing::Quote;

// Text is drawn in luma, which keeps every pixel: 44.5 dB (H.264), 48 dB (VP9).
constexpr double kMinimumLumaPsnr = 42.0;
// 4:2:0 keeps a quarter of the colour: on this frame's coloured text the
// conversion alone, without any encoding, reaches 39.2 dB over the three colours
// (37.3 dB H.264, 38.5 dB VP9); a smearing conversion loses a decibel and more.
constexpr double kMinimumPsnr = 37.0;

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

struct KelRun {
    int status = -1;
    std::string errors;
};

// `kel` (the build's, unless named) with `arguments`; `before` is put in front of the
// command, to set its folder or environment.
KelRun RunKel(const fs::path& folder, const std::string& arguments,
              const fs::path& kel = fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel",
              const std::string& before = "") {
    const fs::path errors = folder / "stderr.txt";
    const std::string command =
        before + Quote(kel) + " " + arguments + " 2>" + Quote(errors) + " >/dev/null </dev/null";
    const int raw = std::system(command.c_str());
    KelRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errors);
    run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
}

// The samples of a 16-bit stereo WAV that kel wrote (its header is the plain 44 bytes).
std::vector<int16_t> ReadWav(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = 44; i + 1 < bytes.size(); i += 2)
        samples.push_back(
            int16_t(uint16_t(uint8_t(bytes[i])) | uint16_t(uint8_t(bytes[i + 1])) << 8));
    return samples;
}

// Left plus right of stereo frames [from, to).
std::vector<double> Mono(const std::vector<int16_t>& stereo, size_t from, size_t to) {
    std::vector<double> mono;
    for (size_t i = from; i < to && 2 * i + 1 < stereo.size(); ++i)
        mono.push_back(double(stereo[2 * i]) + double(stereo[2 * i + 1]));
    return mono;
}

double Rms(const std::vector<double>& x) {
    double sum = 0;
    for (double v : x) sum += v * v;
    return std::sqrt(sum / double(std::max<size_t>(x.size(), 1)));
}

// The shift of `decoded` against `original` (both from the same frame on) where the
// two agree best, searched within +-`reach` frames.
int32_t BestLag(const std::vector<double>& original, const std::vector<double>& decoded,
                int32_t reach) {
    int32_t best = 0;
    double bestSum = -1e300;
    for (int32_t lag = -reach; lag <= reach; ++lag) {
        double sum = 0;
        for (size_t i = size_t(reach); i + size_t(reach) < original.size(); ++i) {
            const int64_t j = int64_t(i) + lag;
            if (j >= 0 && size_t(j) < decoded.size()) sum += original[i] * decoded[size_t(j)];
        }
        if (sum > bestSum) {
            bestSum = sum;
            best = lag;
        }
    }
    return best;
}

TEST(KelVideo, TheDemoInAVideoMatchesItsPicturesAndSound) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    ASSERT_TRUE(testing::HaveProgram("ffprobe") && testing::HaveProgram("ffmpeg"))
        << "scripts/setup.sh installs ffmpeg";
    const fs::path folder = testing::VideoTestFolder();
    struct Case {
        std::string name;
        std::string video;
        std::string audio;
    };
    constexpr int32_t kFrames = 160;
    constexpr int32_t kChosen = 150;  // the page is in, the slideshow and scroller move
    constexpr double kLength = kFrames * 0.020;
    for (const Case& c : {Case{"demo.mp4", "h264", "aac"}, Case{"demo.webm", "vp9", "opus"}}) {
        SCOPED_TRACE(c.name);
        const fs::path shots = folder / (c.name + "-shots");
        const KelRun run = RunKel(
            folder, "--headless --frames " + std::to_string(kFrames) +
                        " --fps 50 --epoch 1700000000 --data " + Quote(DemoData()) + " --video " +
                        Quote(folder / c.name) + " --wav " + Quote(folder / (c.name + ".wav")) +
                        " --png-at " + std::to_string(kChosen) + " --out " + Quote(shots));
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "") << "nothing but errors off a terminal";

        const auto streams = testing::ProbeStreams(folder / c.name);
        const testing::ProbedStream* video = testing::StreamOfType(streams, "video");
        const testing::ProbedStream* audio = testing::StreamOfType(streams, "audio");
        ASSERT_TRUE(video && audio) << "streams: " << streams.size();
        EXPECT_EQ(streams.size(), 2u);
        EXPECT_EQ(video->at("codec_name"), c.video);
        EXPECT_EQ(video->at("pix_fmt"), "yuv420p");
        EXPECT_EQ(Number(*video, "width"), 1280);
        EXPECT_EQ(Number(*video, "height"), 1024);
        EXPECT_EQ(Number(*video, "nb_read_frames"), kFrames);
        EXPECT_EQ(video->at("r_frame_rate"), "50/1");
        EXPECT_EQ(audio->at("codec_name"), c.audio);
        EXPECT_EQ(Number(*audio, "channels"), 2);
        EXPECT_NEAR(testing::EndTime(folder / c.name), kLength, 0.0005);
        const std::vector<int16_t> wav = ReadWav(folder / (c.name + ".wav"));
        EXPECT_EQ(wav.size(), size_t(2 * kLength * 44100));

        // The chosen frame as a player shows it, against the picture of the same frame.
        const testing::Picture png = testing::ReadPicture(shots / "frame-000150.png");
        const testing::Picture decoded =
            testing::ReadPicture(testing::DecodeFrame(folder / c.name, kChosen - 1, folder));
        EXPECT_GE(testing::LumaPsnr(png, decoded), kMinimumLumaPsnr);
        EXPECT_GE(testing::Psnr(png, decoded), kMinimumPsnr);

        // The sound is the WAV's, in step and as loud.
        const std::vector<int16_t> sound = testing::DecodeSound(folder / c.name, folder);
        const std::vector<double> original = Mono(wav, 22050, 22050 + 32768);
        const std::vector<double> heard = Mono(sound, 22050, 22050 + 32768);
        ASSERT_GT(Rms(original), 1000.0) << "the demo plays from its start";
        EXPECT_EQ(BestLag(original, heard, 400), 0);
        EXPECT_NEAR(20 * std::log10(Rms(heard) / Rms(original)), 0.0, 1.0);
    }
}

TEST(KelVideo, FaultsStopTheRunBeforeItsFirstFrame) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    const fs::path folder = testing::VideoTestFolder();
    fs::create_directories(folder / "taken.mp4");
    struct Case {
        std::string arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {"--video " + Quote(folder / "run.avi"), "run.avi"},
        {"--video " + Quote(folder / "no" / "run.mp4"), "no/run.mp4"},
        {"--video " + Quote(folder / "taken.mp4"), "taken.mp4"},
        {"--video " + Quote(folder / "run.mp4") + " --quality 60", "quality 60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        fs::remove_all(folder / "shots");
        const KelRun run = RunKel(folder, "--headless --frames 5 --data " + Quote(DemoData()) +
                                              " --png-every 1 --out " + Quote(folder / "shots") +
                                              " " + c.arguments);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind("kel: ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_FALSE(fs::exists(folder / "shots" / "frame-000001.png"));
        EXPECT_FALSE(fs::exists(folder / "run.mp4"));
    }
}

// A copy of the build's kel in a folder of its own finds the module beside itself or
// where an installation keeps it, and nowhere else: not in the folder it runs in, not
// where the environment points. Without one, or with one that is not its own, --video
// stops the run in one line that names no path of the machine.
TEST(KelVideo, OnlyTheModuleWhereKelLooksIsLoaded) {
    if (!testing::kVideoModuleBuilt) GTEST_SKIP() << "built without FFmpeg";
    ASSERT_TRUE(fs::exists(DemoData())) << "build the demo target first";
    ASSERT_TRUE(testing::HaveProgram("ffprobe")) << "scripts/setup.sh installs ffmpeg";
    const fs::path folder = testing::VideoTestFolder();
    const fs::path name = fs::path(KEL_VIDEO_MODULE).filename();
    const fs::path installed = fs::path(KEL_VIDEO_MODULE_FROM_PROGRAMS) / name;
    // The build's module, in the folder kel runs in and where LD_LIBRARY_PATH points.
    const fs::path decoy = folder / "decoy";
    fs::create_directories(decoy);
    fs::copy_file(KEL_VIDEO_MODULE, decoy / name);
    std::ofstream(folder / "text.so") << "not a module\n";
    struct Case {
        std::string name;
        fs::path where;  // relative to kel's folder; empty for none
        fs::path module;
        std::string says;  // empty: the video is written
    };
    const std::vector<Case> cases = {
        {"none", "", "", "this kel has no video module (" + name.string()},
        {"not-a-module", name, folder / "text.so",
         "cannot load the video module " + name.string() + " beside the program: "},
        {"other-interface", name, KEL_VIDEO_OTHER_INTERFACE, "is of another kel"},
        {"no-entry-point", installed, KEL_VIDEO_NO_ENTRY_POINT,
         "the video module " + installed.string() + " from the program's folder has no entry"},
        {"beside", name, KEL_VIDEO_MODULE, ""},
        {"installed", installed, KEL_VIDEO_MODULE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = folder / c.name;
        fs::create_directories(root / "bin");
        fs::copy_file(fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel", root / "bin" / "kel");
        if (!c.where.empty()) {
            const fs::path at = (root / "bin" / c.where).lexically_normal();
            fs::create_directories(at.parent_path());
            fs::copy_file(c.module, at);
        }
        const KelRun run =
            RunKel(root,
                   "--headless --frames 5 --data " + Quote(DemoData()) + " --video " +
                       Quote(root / "run.mp4"),
                   root / "bin" / "kel",
                   "cd " + Quote(decoy) + " && LD_LIBRARY_PATH=" + Quote(decoy) + " ");
        if (c.says.empty()) {
            EXPECT_EQ(run.status, 0) << run.errors;
            const auto streams = testing::ProbeStreams(root / "run.mp4");
            const testing::ProbedStream* video = testing::StreamOfType(streams, "video");
            ASSERT_NE(video, nullptr);
            EXPECT_EQ(Number(*video, "nb_read_frames"), 5);
            continue;
        }
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors.rfind("kel: cannot write ", 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_EQ(run.errors.find(root.string() + "/bin"), std::string::npos) << run.errors;
        EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
        EXPECT_FALSE(fs::exists(root / "run.mp4"));
    }
}

TEST(KelVideo, ABuildWithoutFfmpegRefusesInOneLine) {
    if (testing::kVideoModuleBuilt) GTEST_SKIP() << "this build has the video module";
    const fs::path folder = testing::VideoTestFolder();
    const KelRun run = RunKel(folder, "--headless --frames 5 --video " + Quote(folder / "run.mp4"));
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("without FFmpeg"), std::string::npos) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
}

}  // namespace
}  // namespace kel
