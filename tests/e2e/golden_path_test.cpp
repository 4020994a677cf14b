// The reader's walk through the demo as scripted input to `kel --headless`: each step
// leaves the picture it must, the music is heard, and a second run gives the same
// pictures and samples byte for byte.
#include <gtest/gtest.h>

#include "demo_walk.h"

namespace kel::testing {
namespace {

constexpr int kStepFrames = 70;
constexpr int kSettleFrames = 60;  // the page cross-fade and the status fade are over
constexpr int kTransientFrames = 10;
constexpr int64_t kEpoch = 1785000000;  // a fixed calendar moment for the countdown

int ActionFrame(size_t step) {
    return 1 + kStepFrames * static_cast<int>(step);
}
int ShotFrame(const Step& step, size_t index) {
    return ActionFrame(index) + (step.transient ? kTransientFrames : kSettleFrames);
}

std::string InputLine(const Step& step, int frame) {
    std::ostringstream line;
    line << frame;
    switch (step.act) {
        case Act::Move:
            line << " move " << step.x << " " << step.y;
            break;
        case Act::Click:
            line << " click " << step.x << " " << step.y;
            break;
        case Act::RightClick:
            line << " rclick";
            break;
        case Act::Key:
            line << " key " << step.key;
            break;
    }
    return line.str();
}

std::string FrameFile(int frame) {
    const std::string digits = std::to_string(frame);
    return "frame-" + std::string(6 - digits.size(), '0') + digits + ".png";
}

struct WalkRun {
    int status = -1;
    fs::path out;
};

WalkRun RunWalk(const std::vector<Step>& walk, const fs::path& folder, const std::string& frames,
                int lastFrame) {
    fs::create_directories(folder);
    std::ofstream input(folder / "walk.txt");
    for (size_t i = 0; i < walk.size(); ++i) input << InputLine(walk[i], ActionFrame(i)) << "\n";
    input.close();
    WalkRun run;
    run.out = folder / "out";
    const std::string command = "cd '" + DemoBuild().string() + "' && '" + KelProgram().string() +
                                "' --headless --frames " + std::to_string(lastFrame) + " --epoch " +
                                std::to_string(kEpoch) + " --input '" +
                                (folder / "walk.txt").string() + "' --png-at " + frames +
                                " --out '" + run.out.string() + "' --wav '" +
                                (run.out / "sound.wav").string() + "' 2>&1";
    const auto [status, output] = Capture(command);
    EXPECT_EQ(status, 0) << output;
    run.status = status;
    return run;
}

TEST(DemoHeadless, ReaderWalkShowsEachStepAndRepeatsExactly) {
    ASSERT_TRUE(fs::exists(DemoBuild() / "kel.dat")) << "build the demo target first";
    const DemoLayout demo = ReadDemoLayout();
    const std::vector<Step> walk = ReaderWalk(demo);
    ASSERT_TRUE(walk.back().closes);

    // A shot per step, and two around the closing step: the one before is written,
    // the one after never happens because the window is gone by then.
    std::string frames;
    for (size_t i = 0; i + 1 < walk.size(); ++i)
        frames += std::to_string(ShotFrame(walk[i], i)) + ",";
    const int closing = ActionFrame(walk.size() - 1);
    frames += std::to_string(closing - 1) + "," + std::to_string(closing + 5);
    const int lastFrame = closing + 100;

    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "e2e" / "golden";
    fs::remove_all(folder);
    const WalkRun first = RunWalk(walk, folder / "first", frames, lastFrame);
    const WalkRun second = RunWalk(walk, folder / "second", frames, lastFrame);
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(second.status, 0);

    const Picture background = ReadPicture(demo.background);
    ASSERT_EQ(background.width, kWindowW);
    std::vector<Picture> shots;
    for (size_t i = 0; i + 1 < walk.size(); ++i) {
        shots.push_back(ReadPicture(first.out / FrameFile(ShotFrame(walk[i], i))));
        ASSERT_EQ(shots.back().width, kWindowW) << walk[i].name;
        EXPECT_EQ(Mismatches(walk[i], shots.back(), shots, background), "") << walk[i].name;
    }
    EXPECT_TRUE(fs::exists(first.out / FrameFile(closing - 1)));
    EXPECT_FALSE(fs::exists(first.out / FrameFile(closing + 5)))
        << "the second Leave did not close";

    EXPECT_GT(WavPeak(first.out / "sound.wav"), 1000) << "the recording is silent";

    // Same input, same bytes: every picture and the sound.
    size_t compared = 0;
    for (const auto& entry : fs::directory_iterator(first.out)) {
        const fs::path twin = second.out / entry.path().filename();
        ASSERT_TRUE(fs::exists(twin)) << twin.filename();
        EXPECT_TRUE(ReadText(entry.path()) == ReadText(twin)) << entry.path().filename();
        ++compared;
    }
    EXPECT_EQ(compared, walk.size() + 1);  // a shot per step before the last, one more, the sound
}

}  // namespace
}  // namespace kel::testing
