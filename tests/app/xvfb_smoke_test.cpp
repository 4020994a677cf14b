// The real window under a virtual X server: kel starts on a data file made with kelpack,
// takes a key and a right click from xdotool, shows its background in a screenshot taken
// with ImageMagick, and ends with exit code 0 when its exit button's key is pressed.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "fixture.h"
#include "tests/support/entries.h"
#include "tests/support/run_support.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::Child;
using testing::HaveProgram;
using testing::Picture;
using testing::ReadPicture;
using testing::SolidBmp;

TEST(XvfbSmoke, RealWindowShowsTheBackgroundTakesInputAndExits) {
    for (const char* program : {"Xvfb", "xdotool", "import"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    const fs::path folder = testing::TestFolder();
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    constexpr uint32_t kBackground = 0x2060A0;
    std::ofstream(pages / "config.txt")
        << "<BACKGROUND src=back.bmp>\n"
           "<SETENGINE text>\n"
           "<BUTTON x=1200 y=1000 sizex=10 sizey=10 abs class=1 q=3 data=second.txt key=79>\n"
           "<BUTTON x=1220 y=1000 sizex=10 sizey=10 abs class=1 q=6 key=27>\n";
    std::ofstream(pages / "kel.txt") << "<IMAGE src=red.bmp x=600 y=400>\n";
    std::ofstream(pages / "second.txt") << "<IMAGE src=green.bmp x=600 y=400>\n";
    std::ofstream(pages / "back.bmp", std::ios::binary) << SolidBmp(1280, 1024, kBackground);
    std::ofstream(pages / "red.bmp", std::ios::binary) << SolidBmp(64, 64, 0xE01010);
    std::ofstream(pages / "green.bmp", std::ios::binary) << SolidBmp(64, 64, 0x10E010);
    const std::string bin = KEL_BINARY_DIR;
    const fs::path data = folder / "kel.dat";
    ASSERT_EQ(Capture(bin + "/tools/kelpack/kelpack build " + pages.string() + " -o " +
                      data.string() + " >/dev/null")
                  .first,
              0);

    const testing::VirtualDisplay xvfb("1600x1200x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    const std::string& display = xvfb.display;
    const std::string x = "DISPLAY=" + display + " ";

    // SDL unloads the X libraries at exit, so a leak check of the windowed player can
    // only report their caches as unknown code; the headless runs check our own code.
    Child kel({bin + "/src/app/kel", "--data", data.string()},
              {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
               "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"});
    const std::string window = testing::FindWindow(display, "KEL Invitation 2008", kel);
    ASSERT_FALSE(window.empty()) << (kel.Running() ? "no window appeared" : "kel ended early");
    const auto [geometryStatus, geometry] =
        Capture(x + "xdotool getwindowgeometry --shell " + window);
    ASSERT_EQ(geometryStatus, 0);
    EXPECT_NE(geometry.find("WIDTH=1280"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("HEIGHT=1024"), std::string::npos) << geometry;
    int left = 0, top = 0;
    std::sscanf(geometry.c_str() + geometry.find("X="), "X=%d", &left);
    std::sscanf(geometry.c_str() + geometry.find("Y="), "Y=%d", &top);

    const auto screenshot = [&](const char* name) {
        const fs::path path = folder / name;
        EXPECT_EQ(Capture(x + "import -window root " + path.string()).first, 0);
        return ReadPicture(path);
    };
    const auto inWindow = [&](const Picture& shot, int px, int py) {
        return shot.At(left + px, top + py);
    };
    // Pixels settle once the page has faded in; the checks after it report a page that
    // never came.
    const auto waitFor = [&](uint32_t colour, const char* name) {
        Picture shot;
        testing::PollUntil([&] {
            shot = screenshot(name);
            return shot.width > 0 && inWindow(shot, 620, 420) == colour;
        });
        return shot;
    };
    ASSERT_EQ(Capture(x + "xdotool mousemove " + std::to_string(left + 640) + " " +
                      std::to_string(top + 200))
                  .first,
              0);
    Picture shot = waitFor(0xE01010, "first.png");
    ASSERT_EQ(shot.width, 1600);
    EXPECT_EQ(inWindow(shot, 620, 420), 0xE01010u);
    for (const auto& [px, py] : std::vector<std::pair<int, int>>{{5, 5}, {300, 700}, {1270, 10}}) {
        EXPECT_EQ(inWindow(shot, px, py), kBackground) << px << "," << py;
    }

    ASSERT_EQ(Capture(x + "xdotool key o").first, 0);  // the button that opens second.txt
    shot = waitFor(0x10E010, "second.png");
    EXPECT_EQ(inWindow(shot, 620, 420), 0x10E010u);

    ASSERT_EQ(Capture(x + "xdotool click 3").first, 0);  // back to the first document
    shot = waitFor(0xE01010, "back.png");
    EXPECT_EQ(inWindow(shot, 620, 420), 0xE01010u);
    EXPECT_EQ(inWindow(shot, 5, 5), kBackground);

    ASSERT_EQ(Capture(x + "xdotool key Escape").first, 0);  // the exit button closes the window
    EXPECT_EQ(kel.Wait(testing::kWindowPatience), 0);
}

}  // namespace
}  // namespace kel
