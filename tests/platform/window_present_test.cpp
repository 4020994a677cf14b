// Frames presented in a real window under Xvfb, a whole one and then only changed
// rectangles, read back from the X server: the window shows each frame exactly.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/run_support.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kel {
namespace {

namespace fs = std::filesystem;

// The X libraries SDL loads keep caches it cannot free before it unloads them.
struct LeakCheckPaused {
#if defined(__SANITIZE_ADDRESS__)
    LeakCheckPaused() {
        __lsan_disable();
    }
    ~LeakCheckPaused() {
        __lsan_enable();
    }
#endif
};

// An environment variable set for a while, then put back.
class Setting {
  public:
    Setting(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        setenv(name, value, 1);
    }
    ~Setting() {
        if (had_) {
            setenv(name_, old_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The first pixel where the window at the screen's corner differs from the frame.
std::string Difference(const testing::Picture& screen, const std::vector<uint32_t>& frame) {
    if (screen.width < kClientWidth || screen.height < kClientHeight) return "no screenshot";
    for (int y = 0; y < kClientHeight; ++y) {
        for (int x = 0; x < kClientWidth; ++x) {
            const uint32_t want = frame[static_cast<size_t>(y) * kClientWidth + x] & 0xFFFFFFu;
            if (screen.At(x, y) != want) {
                return std::to_string(x) + "," + std::to_string(y) + " shows " +
                       std::to_string(screen.At(x, y)) + " instead of " + std::to_string(want);
            }
        }
    }
    return "";
}

TEST(WindowPresent, ChangedRectanglesShowExactlyTheFrame) {
    for (const char* program : {"Xvfb", "import"}) {
        if (!testing::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    const testing::VirtualDisplay xvfb("1600x1200x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const fs::path shot = fs::path(KEL_BINARY_DIR) / "tests" / "platform" / "window-present.png";
    fs::create_directories(shot.parent_path());
    [[maybe_unused]] const LeakCheckPaused paused;
    // The test's environment names the dummy driver; this test wants the real one.
    const Setting display("DISPLAY", xvfb.display.c_str());
    const Setting driver("SDL_VIDEODRIVER", "x11");
    const Setting renderer("SDL_RENDER_DRIVER", "software");
    std::string error;
    std::unique_ptr<Platform> platform = CreateSdlPlatform(error);
    ASSERT_TRUE(platform) << error;
    ASSERT_TRUE(platform->CreateWindow(WindowStyle::Borderless));
    const auto settle = [&platform] {
        const uint32_t until = platform->Tick() + 300;
        PlatformEvent event;
        while (static_cast<int32_t>(until - platform->Tick()) > 0) {
            while (platform->PollEvent(event)) {
            }
            SDL_Delay(10);
        }
    };
    settle();  // mapped and exposed

    std::vector<uint32_t> frame(static_cast<size_t>(kClientWidth) * kClientHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    const FrameView view{frame.data(), kClientWidth, kClientHeight, kClientWidth};
    const auto screen = [&shot, &xvfb] {
        const auto [status, output] = testing::Capture(
            "import -display " + xvfb.display + " -window root '" + shot.string() + "' 2>&1");
        EXPECT_EQ(status, 0) << output;
        return testing::ReadPicture(shot);
    };
    platform->Present(view);
    settle();
    ASSERT_EQ(Difference(screen(), frame), "") << "the whole frame";

    // Rectangles at the edges, overlapping, one pixel wide, and one reaching past the frame.
    const std::vector<std::vector<FrameRect>> steps = {
        {{0, 0, 40, 30}, {1240, 994, 40, 30}},
        {{300, 200, 500, 400}, {600, 500, 300, 300}, {0, 700, 1, 1}},
        {{1270, 1000, 64, 64}, {10, 1023, 1270, 1}},
    };
    uint32_t shade = 0x102030;
    for (size_t step = 0; step < steps.size(); ++step) {
        for (const FrameRect& r : steps[step]) {
            for (int y = r.y; y < std::min(r.y + r.height, kClientHeight); ++y) {
                for (int x = r.x; x < std::min(r.x + r.width, kClientWidth); ++x)
                    frame[static_cast<size_t>(y) * kClientWidth + x] =
                        0xFF000000u | (shade + x + y);
            }
            shade += 0x203010;
        }
        platform->Present(view, steps[step]);
        ASSERT_EQ(Difference(screen(), frame), "") << "step " << step;
    }
    platform.reset();
    fs::remove(shot);
}

}  // namespace
}  // namespace kel
