// The frame on real screens: kel under a virtual X server of a laptop's, a wide and
// a large desktop's size, without a window manager and under openbox. The window's
// place is read with xwininfo, its picture with ImageMagick and compared with the
// headless frame of the same moment scaled to it; a click through xdotool at the
// scaled place of a button turns the page; F11 enters and leaves full screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "fixture.h"
#include "platform/platform.h"
#include "tests/support/entries.h"
#include "tests/support/run_support.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Capture;
using testing::Child;
using testing::Picture;
using testing::ReadPicture;

constexpr const char* kTitle = "Harbour Lights 2027";
// The "Next page" button, in frame coordinates.
constexpr int32_t kNextX = 1100;
constexpr int32_t kNextY = 960;

// A static presentation (nothing moves once a page has faded in): a gradient with
// squares, a large picture whose colour tells the page, a line of small text.
std::vector<std::pair<std::string, std::string>> Presentation() {
    const auto background = [](int32_t x, int32_t y) {
        const uint32_t blue = ((x / 64 + y / 64) % 2) ? 128 : 64;
        return (static_cast<uint32_t>(x * 255 / 1279) << 16) |
               (static_cast<uint32_t>(y * 255 / 1023) << 8) | blue;
    };
    return {
        {"config.txt",
         "<BACKGROUND src=back.bmp>\r\n"
         "<SETPAGEBORDERS left=100 right=1180 top=80 bottom=900>\r\n"
         "<SETENGINE text title=\"Harbour Lights 2027\">\r\n"
         "<BUTTON x=1000 y=940 sizex=200 sizey=40 abs class=1 q=1 text=\"Next page\">\r\n"
         "<BUTTON x=640 y=940 sizex=20 sizey=20 abs class=1 q=6 key=27>\r\n"},
        {"kel.txt",
         "<IMAGE src=red.bmp x=200 y=200>\r\nBack a page: the first page, in the default "
         "font.\r\n<NEXTPAGE>\r\n<IMAGE src=green.bmp x=200 y=200>\r\nThe second page.\r\n"},
        {"back.bmp", testing::MakeBmp(1280, 1024, background)},
        {"red.bmp", testing::SolidBmp(640, 480, 0xE01010)},
        {"green.bmp", testing::SolidBmp(640, 480, 0x10E010)},
    };
}

// Bilinear scaling of `frame` to width x height, sampled at pixel centres.
Picture Scaled(const Picture& frame, int32_t width, int32_t height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.rgb.resize(static_cast<size_t>(width) * height);
    const auto clampTo = [](double v, int limit) { return std::clamp(v, 0.0, limit - 1.0); };
    for (int32_t y = 0; y < height; ++y) {
        const double sy = clampTo((y + 0.5) * frame.height / height - 0.5, frame.height);
        const int y0 = static_cast<int>(sy);
        const int y1 = std::min(y0 + 1, frame.height - 1);
        const double fy = sy - y0;
        for (int32_t x = 0; x < width; ++x) {
            const double sx = clampTo((x + 0.5) * frame.width / width - 0.5, frame.width);
            const int x0 = static_cast<int>(sx);
            const int x1 = std::min(x0 + 1, frame.width - 1);
            const double fx = sx - x0;
            uint32_t rgb = 0;
            for (int shift = 0; shift <= 16; shift += 8) {
                const auto c = [&](int px, int py) { return (frame.At(px, py) >> shift) & 0xFF; };
                const double top = c(x0, y0) * (1 - fx) + c(x1, y0) * fx;
                const double bottom = c(x0, y1) * (1 - fx) + c(x1, y1) * fx;
                rgb |= static_cast<uint32_t>(std::lround(top * (1 - fy) + bottom * fy)) << shift;
            }
            out.rgb[static_cast<size_t>(y) * width + x] = rgb;
        }
    }
    return out;
}

// Mean difference per colour channel between `expected` and the screen area at `at`.
double MeanDifference(const Picture& screen, const ScreenRect& at, const Picture& expected) {
    if (screen.width < at.x + at.width || screen.height < at.y + at.height) return 255;
    double sum = 0;
    for (int32_t y = 0; y < at.height; ++y) {
        for (int32_t x = 0; x < at.width; ++x) {
            const uint32_t a = screen.At(at.x + x, at.y + y);
            const uint32_t b = expected.At(x, y);
            for (int shift = 0; shift <= 16; shift += 8) {
                sum += std::abs(static_cast<int>((a >> shift) & 0xFF) -
                                static_cast<int>((b >> shift) & 0xFF));
            }
        }
    }
    return sum / (3.0 * at.width * at.height);
}

std::string Show(const ScreenRect& r) {
    return std::to_string(r.width) + "x" + std::to_string(r.height) + " at " + std::to_string(r.x) +
           "," + std::to_string(r.y);
}

// The client area of an X window on the screen, from xwininfo; empty when unknown.
ScreenRect WindowArea(const std::string& x, const std::string& window) {
    const std::pair<int, std::string> info = Capture(x + "xwininfo -id " + window);
    const std::string& out = info.second;
    ScreenRect area;
    if (info.first != 0) return area;
    const auto read = [&](const char* label, int32_t& value) {
        const size_t at = out.find(label);
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at + std::strlen(label), "%d", &value);
    };
    read("Absolute upper-left X:", area.x);
    read("Absolute upper-left Y:", area.y);
    read("Width:", area.width);
    read("Height:", area.height);
    return area;
}

// The window manager's decorations of the window (_NET_FRAME_EXTENTS); none without one.
Borders FrameExtents(const std::string& x, const std::string& window) {
    const auto [status, out] = Capture(x + "xprop -id " + window + " _NET_FRAME_EXTENTS");
    Borders borders;
    const size_t at = out.find(" = ");
    if (status != 0 || at == std::string::npos) return borders;
    std::sscanf(out.c_str() + at + 3, "%d, %d, %d, %d", &borders.left, &borders.right, &borders.top,
                &borders.bottom);
    return borders;
}

// The screen point over frame point (fx, fy) of a frame shown in `area`.
std::string ScreenPoint(const ScreenRect& area, int32_t fx, int32_t fy) {
    const ScreenRect frame = FitFrame(area.width, area.height);
    const auto along = [](int32_t start, int32_t size, int32_t client, int32_t f) {
        return start + static_cast<int32_t>((2 * int64_t{f} + 1) * size / (2 * client));
    };
    return std::to_string(area.x + along(frame.x, frame.width, kClientWidth, fx)) + " " +
           std::to_string(area.y + along(frame.y, frame.height, kClientHeight, fy));
}

struct Frames {
    Picture first;   // page 1 faded in
    Picture second;  // page 2 after the click on "Next page"
};

// The headless frames of the same presentation and the same click.
Frames HeadlessFrames(const fs::path& folder, const std::string& data) {
    const fs::path input = folder / "input.txt";
    std::ofstream(input) << "61 click " << kNextX << " " << kNextY << "\n";
    const fs::path out = folder / "headless";
    fs::create_directories(out);
    const std::string command =
        "SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy '" + std::string(KEL_BINARY_DIR) +
        "/src/app/kel' --headless --frames 120 --png-at 60,120 --data '" + data + "' --input '" +
        input.string() + "' --out '" + out.string() + "'";
    EXPECT_EQ(Capture(command).first, 0) << command;
    return {ReadPicture(out / "frame-000060.png"), ReadPicture(out / "frame-000120.png")};
}

void PlayOnScreens(bool withWindowManager) {
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xprop", "import"}) {
        if (!testing::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (withWindowManager && !testing::HaveProgram("openbox")) GTEST_SKIP() << "no openbox";
    const fs::path folder = testing::TestFolder();
    const std::string data = testing::WriteArchive(folder, Presentation());
    const Frames frames = HeadlessFrames(folder, data);
    ASSERT_EQ(frames.first.width, kClientWidth);
    ASSERT_EQ(frames.second.width, kClientWidth);
    ASSERT_GT(MeanDifference(frames.first, {0, 0, kClientWidth, kClientHeight}, frames.second), 20)
        << "the two pages must tell apart by far more than the tolerance";

    struct Desktop {
        ScreenRect screen;
        int32_t scale;  // the desktop's Xft.dpi / 96
    };
    // Without a window manager the large desktop is a high-density one, scaled 2x.
    const Desktop desktops[] = {{{0, 0, 1366, 768}, 1},
                                {{0, 0, 1920, 1080}, 1},
                                {{0, 0, 2560, 1440}, withWindowManager ? 1 : 2}};
    for (const Desktop& desktop : desktops) {
        const ScreenRect screen = desktop.screen;
        const int32_t scale = desktop.scale;
        SCOPED_TRACE(Show(screen) +
                     (withWindowManager ? " under openbox" : " without a window manager") +
                     " at scale " + std::to_string(scale));
        const testing::VirtualDisplay xvfb(std::to_string(screen.width) + "x" +
                                           std::to_string(screen.height) + "x24");
        ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
        const std::string x = "DISPLAY=" + xvfb.display + " ";
        if (scale != 1) {
            const std::string resources = "Xft.dpi:\t" + std::to_string(96 * scale) + "\n";
            ASSERT_EQ(Capture(x + "xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER '" +
                              resources + "'")
                          .first,
                      0);
        }
        std::unique_ptr<Child> openbox;
        if (withWindowManager) {
            // Running once it starts its start-up command: it names its check window on
            // the root window before it manages windows, and a window mapped in between
            // stays unmapped (SDL then waits for it without end).
            const fs::path ready = folder / ("openbox-ready-" + std::to_string(screen.width));
            fs::remove(ready);
            openbox = std::make_unique<Child>(
                std::vector<std::string>{"openbox", "--startup", "touch '" + ready.string() + "'"},
                std::vector<std::string>{"DISPLAY=" + xvfb.display});
            ASSERT_TRUE(testing::PollUntil([&] {
                const auto [status, out] = Capture(x + "xprop -root _NET_SUPPORTING_WM_CHECK");
                return fs::exists(ready) && status == 0 &&
                       out.find("window id") != std::string::npos;
            })) << "openbox did not start";
        }

        Child kel({std::string(KEL_BINARY_DIR) + "/src/app/kel", data},
                  {"DISPLAY=" + xvfb.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
                   "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"});
        const std::string window = testing::FindWindow(xvfb.display, kTitle, kel);
        ASSERT_FALSE(window.empty())
            << (kel.Running() ? "no window titled " + std::string(kTitle) : "kel ended early");

        // Where the window belongs: the frame's size (twice that on a desktop scaled 2x)
        // where it fits with its decorations, else scaled down and centred.
        ScreenRect area;
        ScreenRect expected;
        ASSERT_TRUE(testing::PollUntil([&] {
            const Borders borders = withWindowManager ? FrameExtents(x, window) : Borders{};
            expected = PlaceWindow(screen, borders, scale);
            area = WindowArea(x, window);
            return area == expected && (!withWindowManager || borders.top > 0);
        })) << "window "
            << Show(area) << ", expected " << Show(expected);
        if (screen.height < kClientHeight * scale) {
            EXPECT_LT(area.height, kClientHeight * scale);
            EXPECT_NEAR(area.width, area.height * 1.25, 1.0) << "scaled with the aspect kept";
        } else {
            EXPECT_EQ(area.width, kClientWidth);
            EXPECT_EQ(area.height, kClientHeight);
        }

        const fs::path shotPath = folder / "shot.png";
        // The screen's frame area against the headless frame scaled to it, once the
        // page has faded in; the last difference seen when it never matches.
        const auto matches = [&](const ScreenRect& frameArea, const Picture& headless) {
            const Picture expectedPicture = Scaled(headless, frameArea.width, frameArea.height);
            double difference = 255;
            testing::PollUntil([&] {
                if (Capture(x + "import -window root '" + shotPath.string() + "'").first != 0)
                    return false;
                difference = MeanDifference(ReadPicture(shotPath), frameArea, expectedPicture);
                return difference < 4;
            });
            return difference;
        };
        const auto frameOf = [](const ScreenRect& place) {
            const ScreenRect inside = FitFrame(place.width, place.height);
            return ScreenRect{place.x + inside.x, place.y + inside.y, inside.width, inside.height};
        };
        EXPECT_LT(matches(frameOf(area), frames.first), 4) << "the first page";

        // The click lands on the button where the scaled window shows it.
        ASSERT_EQ(Capture(x + "xdotool mousemove " + ScreenPoint(area, kNextX, kNextY) + " click 1")
                      .first,
                  0);
        EXPECT_LT(matches(frameOf(area), frames.second), 4) << "the page did not turn";

        // Full screen covers the screen, the frame fitted and centred between black bars.
        ASSERT_EQ(Capture(x + "xdotool key F11").first, 0);
        ScreenRect full;
        EXPECT_TRUE(testing::PollUntil([&] { return (full = WindowArea(x, window)) == screen; }))
            << "full screen is " << Show(full);
        const ScreenRect fullFrame = frameOf(screen);
        EXPECT_LT(matches(fullFrame, frames.second), 4) << "full screen";
        const Picture shot = ReadPicture(shotPath);
        ASSERT_EQ(shot.width, screen.width);
        for (const int32_t barX : {0, fullFrame.x - 1, fullFrame.x + fullFrame.width}) {
            EXPECT_EQ(shot.At(barX, screen.height / 2), 0u) << "bar at column " << barX;
        }
        // A click on the bar is a click on nothing: the left half would turn back.
        ASSERT_EQ(
            Capture(x + "xdotool mousemove 2 " + std::to_string(screen.height / 2) + " click 1")
                .first,
            0);
        std::this_thread::sleep_for(1500ms);
        EXPECT_LT(matches(fullFrame, frames.second), 4) << "a click on the bar turned the page";

        // Back to the window as it was.
        ASSERT_EQ(Capture(x + "xdotool key F11").first, 0);
        ScreenRect back;
        EXPECT_TRUE(testing::PollUntil([&] { return (back = WindowArea(x, window)) == area; }))
            << "back in " << Show(back) << ", was " << Show(area);

        // Maximising asks for full screen too; going back restores the window as it was
        // before the maximise. wmctrl asks the window manager as a maximise button does.
        if (withWindowManager && testing::HaveProgram("wmctrl")) {
            ASSERT_EQ(
                Capture(x + "wmctrl -i -r " + window + " -b add,maximized_vert,maximized_horz")
                    .first,
                0);
            EXPECT_TRUE(testing::PollUntil([&] {
                return (full = WindowArea(x, window)) == screen;
            })) << "maximised into "
                << Show(full);
            ASSERT_EQ(Capture(x + "xdotool mousemove " + ScreenPoint(screen, 640, 512) + " key F11")
                          .first,
                      0);
            EXPECT_TRUE(testing::PollUntil([&] { return (back = WindowArea(x, window)) == area; }))
                << "back from maximised in " << Show(back) << ", was " << Show(area);
        }

        ASSERT_EQ(
            Capture(x + "xdotool mousemove " + ScreenPoint(area, 640, 512) + " key Escape").first,
            0);
        EXPECT_EQ(kel.Wait(testing::kWindowPatience), 0);
    }
}

// Started full screen on a laptop's desktop, then Alt+Enter: the window has no place of
// its own yet and is fitted to the usable desktop as at a fresh start, never left at
// the full screen's size with its title bar or foot off the screen.
void FullScreenFirst(bool withWindowManager) {
    for (const char* program : {"Xvfb", "xdotool", "xwininfo", "xprop"}) {
        if (!testing::HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    if (withWindowManager && !testing::HaveProgram("openbox")) GTEST_SKIP() << "no openbox";
    const fs::path folder = testing::TestFolder();
    const std::string data = testing::WriteArchive(folder, Presentation());
    const ScreenRect screen{0, 0, 1366, 768};
    const testing::VirtualDisplay xvfb("1366x768x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string x = "DISPLAY=" + xvfb.display + " ";
    std::unique_ptr<Child> openbox;
    if (withWindowManager) {
        openbox = std::make_unique<Child>(std::vector<std::string>{"openbox"},
                                          std::vector<std::string>{"DISPLAY=" + xvfb.display});
        ASSERT_TRUE(testing::PollUntil([&] {
            const auto [status, out] = Capture(x + "xprop -root _NET_SUPPORTING_WM_CHECK");
            return status == 0 && out.find("window id") != std::string::npos;
        })) << "openbox did not start";
    }
    Child kel({std::string(KEL_BINARY_DIR) + "/src/app/kel", "--fullscreen", data},
              {"DISPLAY=" + xvfb.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
               "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"});
    const std::string window = testing::FindWindow(xvfb.display, kTitle, kel);
    ASSERT_FALSE(window.empty()) << (kel.Running() ? "no window titled " + std::string(kTitle)
                                                   : "kel ended early");
    ScreenRect area;
    ASSERT_TRUE(testing::PollUntil([&] { return (area = WindowArea(x, window)) == screen; }))
        << "started in " << Show(area) << ", not full screen";
    ASSERT_EQ(Capture(x + "xdotool key alt+Return").first, 0);
    ScreenRect expected;
    EXPECT_TRUE(testing::PollUntil([&] {
        const Borders borders = withWindowManager ? FrameExtents(x, window) : Borders{};
        expected = PlaceWindow(screen, borders, 1);
        area = WindowArea(x, window);
        return area == expected && (!withWindowManager || borders.top > 0);
    })) << "window "
        << Show(area) << ", expected " << Show(expected);
    EXPECT_GE(area.y, 0);
    EXPECT_LE(area.y + area.height, screen.height) << "the window's foot is off the screen";
    ASSERT_EQ(Capture(x + "xdotool mousemove " + ScreenPoint(area, 640, 512) + " key Escape").first,
              0);
    EXPECT_EQ(kel.Wait(testing::kWindowPatience), 0);
}

TEST(Screens, FullScreenFirstThenAWindowThatFitsWithoutAWindowManager) {
    FullScreenFirst(false);
}

TEST(Screens, FullScreenFirstThenAWindowThatFitsUnderOpenbox) {
    FullScreenFirst(true);
}

TEST(Screens, LaptopWideAndLargeDesktopsWithoutAWindowManager) {
    PlayOnScreens(false);
}

TEST(Screens, LaptopWideAndLargeDesktopsUnderOpenbox) {
    PlayOnScreens(true);
}

}  // namespace
}  // namespace kel
