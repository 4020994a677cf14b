// `kel --headless` at another pace than one frame per 21 ms: the demo moves in real time,
// each frame showing the picture the 21 ms run shows after as many steps.
#include <gtest/gtest.h>

#include <set>

#include "demo_walk.h"

namespace kel::testing {
namespace {

std::string Frame(const fs::path& folder, int frame) {
    const std::string digits = std::to_string(frame);
    return ReadText(folder / ("frame-" + std::string(6 - digits.size(), '0') + digits + ".png"));
}

fs::path RunAtPace(const fs::path& folder, int msPerFrame, int frames) {
    const fs::path out = folder / std::to_string(msPerFrame);
    fs::remove_all(out);
    const std::string command = "cd '" + DemoBuild().string() + "' && '" + KelProgram().string() +
                                "' --headless --frames " + std::to_string(frames) +
                                " --ms-per-frame " + std::to_string(msPerFrame) +
                                " --epoch 1785000000 --png-every 1 --out '" + out.string() +
                                "' 2>&1";
    const auto [status, output] = Capture(command);
    EXPECT_EQ(status, 0) << output;
    return out;
}

TEST(DemoHeadless, At16MillisecondsAFrameEachFrameShowsTheStepsDueByItsTick) {
    ASSERT_TRUE(fs::exists(DemoBuild() / "kel.dat")) << "build the demo target first";
    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "e2e" / "pace";
    // 120 frames at 16 ms span 1904 ms: steps at 0, 21, ..., 1890, 91 of them.
    constexpr int kFrames = 120;
    constexpr int kSteps = 91;
    const fs::path fast = RunAtPace(folder, 16, kFrames);
    const fs::path steady = RunAtPace(folder, 21, kSteps);
    std::set<std::string> pictures;
    for (int frame = 1; frame <= kFrames; ++frame) {
        const std::string shown = Frame(fast, frame);
        ASSERT_FALSE(shown.empty()) << "frame " << frame;
        const int steps = 16 * (frame - 1) / 21 + 1;
        EXPECT_EQ(shown, Frame(steady, steps))
            << "frame " << frame << " after " << steps << " steps";
        pictures.insert(shown);
    }
    // The demo moves every step (the ticker, the scroller), so every step is a new picture.
    EXPECT_EQ(pictures.size(), static_cast<size_t>(kSteps));
}

}  // namespace
}  // namespace kel::testing
