// The reader's walk through the demo in a real window: kel under a virtual X server,
// driven with xdotool, seen through ImageMagick screenshots, heard through --record.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "demo_walk.h"

namespace kel::testing {
namespace {

using namespace std::chrono_literals;

// The X key names of the virtual-key codes the walk presses.
std::string KeyName(int virtualKey) {
    static const std::map<int, std::string> names = {
        {8, "BackSpace"}, {27, "Escape"}, {37, "Left"}, {38, "Up"}, {39, "Right"}, {40, "Down"},
    };
    const auto found = names.find(virtualKey);
    if (found != names.end()) return found->second;
    // A letter's virtual-key code is its capital ASCII code, so 65 becomes "a". The small letter
    // matters, because xdotool would hold Shift for a capital.
    if (virtualKey >= 'A' && virtualKey <= 'Z')
        return std::string(1, static_cast<char>(virtualKey - 'A' + 'a'));
    // ADD_FAILURE records the failure without leaving the function, so a valid key name still has
    // to be returned for the command line.
    ADD_FAILURE() << "no X key name for virtual key " << virtualKey;
    return "space";
}

// Cuts the window's rectangle out of a screenshot of the whole desktop. A screenshot too small to
// hold it at this offset gives an empty Picture of width 0, which the polling loop below takes as
// no shot and tries again.
Picture Crop(const Picture& screen, int left, int top) {
    Picture window;
    if (screen.width < left + kWindowW || screen.height < top + kWindowH) return window;
    window.width = kWindowW;
    window.height = kWindowH;
    window.rgb.reserve(size_t{kWindowW} * kWindowH);
    for (int y = 0; y < kWindowH; ++y) {
        for (int x = 0; x < kWindowW; ++x) window.rgb.push_back(screen.At(left + x, top + y));
    }
    return window;
}

TEST(DemoWindow, ReaderWalkUnderXvfbWithXdotool) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    ASSERT_TRUE(fs::exists(DemoBuild() / "kel.dat")) << "build the demo target first";
    const DemoLayout demo = ReadDemoLayout();
    const std::vector<Step> walk = ReaderWalk(demo);
    const Picture background = ReadPicture(demo.background);
    ASSERT_EQ(background.width, kWindowW);

    const fs::path folder = fs::path(KEL_BINARY_DIR) / "tests" / "e2e" / "window";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path recording = folder / "record.wav";

    // A desktop of exactly the window's size: the window is borderless at (0, 0).
    VirtualDisplay x11("1280x1024x24");
    ASSERT_FALSE(x11.display.empty()) << "Xvfb did not start";
    const std::string x = "DISPLAY=" + x11.display + " ";
    // exec replaces the shell with kel, so Running and Wait report on the player itself and not on
    // a shell around it. The dummy audio driver and the software renderer spare the test a sound
    // card and a GPU.
    Child kel({"sh", "-c",
               "cd '" + DemoBuild().string() + "' && exec '" + KelProgram().string() +
                   "' --record '" + recording.string() + "'"},
              {"DISPLAY=" + x11.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
               "SDL_RENDER_DRIVER=software"});

    const std::string window = FindWindow(x11.display, "KEL Invitation 2008", kel);
    ASSERT_FALSE(window.empty()) << (kel.Running() ? "no window appeared" : "kel ended early");
    const auto [geometryStatus, geometry] =
        Capture(x + "xdotool getwindowgeometry --shell " + window);
    ASSERT_EQ(geometryStatus, 0);
    ASSERT_NE(geometry.find("WIDTH=1280"), std::string::npos) << geometry;
    ASSERT_NE(geometry.find("HEIGHT=1024"), std::string::npos) << geometry;
    int left = -1, top = -1;
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &left);
    std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &top);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(top, 0);

    int shotNumber = 0;
    const auto screenshot = [&] {
        // Two file names take turns (shot-1, shot-0, shot-1 and so on), so the folder keeps the
        // last two screenshots however long the polling lasts.
        const fs::path path = folder / ("shot-" + std::to_string(++shotNumber % 2) + ".png");
        if (Capture(x + "import -window root '" + path.string() + "'").first != 0) return Picture{};
        return Crop(ReadPicture(path), left, top);
    };
    const auto act = [&](const Step& step) {
        // The walk's coordinates count from the window's corner, while xdotool without a window
        // argument takes desktop coordinates.
        const std::string at = std::to_string(left + step.x) + " " + std::to_string(top + step.y);
        switch (step.act) {
            case Act::Move:
                return Capture(x + "xdotool mousemove " + at).first;
            case Act::Click:
                return Capture(x + "xdotool mousemove " + at + " click 1").first;
            case Act::RightClick:
                // A right click carries no position: it lands wherever an earlier step left the
                // pointer.
                return Capture(x + "xdotool click 3").first;
            case Act::Key:
                return Capture(x + "xdotool key " + KeyName(step.key)).first;
        }
        return -1;
    };

    // A step is seen once its expectations hold and, unless what it shows is fleeting,
    // the page and the status strip have stopped fading between two screenshots.
    std::vector<Picture> shots;
    for (const Step& step : walk) {
        SCOPED_TRACE(step.name);
        ASSERT_EQ(act(step), 0);
        if (step.closes) {
            // The closing step leaves no window to photograph, so its proof is that kel exits by
            // itself with status 0 within the patience.
            EXPECT_EQ(kel.Wait(kWindowPatience), 0);
            break;
        }
        // Emptied for each step, so a step that is not transient needs at least two screenshots of
        // its own before it can count as settled.
        Picture previous;
        std::string mismatches = "no screenshot";
        const auto deadline = std::chrono::steady_clock::now() + kWindowPatience;
        while (std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(kel.Running()) << "kel ended early";
            std::this_thread::sleep_for(100ms);
            Picture shot = screenshot();
            if (shot.width == 0) continue;
            mismatches = Mismatches(step, shot, shots, background);
            const bool settled =
                step.transient || (previous.width > 0 && SameRegion(shot, previous, demo.page) &&
                                   SameRegion(shot, previous, demo.status));
            if (mismatches.empty() && settled) {
                // The accepted shot is kept in previous, because the push after the loop stores
                // that one, and Mismatches is given the stored shots when it judges later steps.
                previous = std::move(shot);
                break;
            }
            previous = std::move(shot);
        }
        ASSERT_EQ(mismatches, "");
        shots.push_back(std::move(previous));
    }
    // Read only after kel has ended, when the recording is complete under its final name.
    EXPECT_GT(WavPeak(recording), 1000) << "the recording is silent";
}

}  // namespace
}  // namespace kel::testing
