// Where the player cannot show or sound: one line saying so and what to do, never a silent
// process or a screenful of the libraries' own complaints.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"
#include "tests/support/run_support.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using testing::Capture;
using testing::Child;
using testing::HaveProgram;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// kel with no video driver named, its stderr alone captured; `timeout` ends a player that hangs.
std::pair<int, std::string> RunWithout(const std::string& environment, const std::string& data) {
    return Capture("env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY " + environment + " timeout 20 " +
                   std::string(KEL_BINARY_DIR) + "/src/app/kel --data '" + data +
                   "' 2>&1 >/dev/null");
}

TEST(NoDisplay, OneLineAndExit1) {
    const fs::path folder = testing::TestFolder();
    const std::string data = testing::WriteArchive(folder, {{"kel.txt", "hello"}});

    struct Case {
        const char* name;
        bool closedServer;  // a virtual display that was there and is gone
        const char* mentions;
    };
    for (const Case& c : {Case{"no display variables", false, "DISPLAY"},
                          Case{"a display that closed", true, "cannot open the display"}}) {
        SCOPED_TRACE(c.name);
        std::string environment = "-u DISPLAY";
        if (c.closedServer) {
            if (!HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
            // A number far above the ones other tests' servers take, so none reuses it
            // between this server's end and the player's start.
            const std::string display = ":" + std::to_string(5000 + ::getpid() % 1000);
            const std::string socket = "/tmp/.X11-unix/X" + display.substr(1);
            {
                Child server({"Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                             {});
                ASSERT_TRUE(testing::PollUntil([&] { return fs::exists(socket); },
                                               std::chrono::seconds(20)))
                    << "Xvfb did not start";
            }  // the server ends here
            ASSERT_TRUE(testing::PollUntil([&] { return !fs::exists(socket); },
                                           std::chrono::seconds(20)));
            environment = "DISPLAY=" + display;
        }
        const auto [status, err] = RunWithout(environment, data);
        EXPECT_EQ(status, 1) << err;
        const auto lines = Lines(err);
        ASSERT_EQ(lines.size(), 1u) << err;
        EXPECT_NE(lines[0].find(c.mentions), std::string::npos) << err;
        EXPECT_NE(lines[0].find("--headless"), std::string::npos) << err;
    }
}

TEST(NoSound, RealWindowKeepsStderrToOurOwnLine) {
    for (const char* program : {"Xvfb", "xdotool"}) {
        if (!HaveProgram(program)) GTEST_SKIP() << program << " is not installed";
    }
    const fs::path folder = testing::TestFolder();
    const fs::path pages = folder / "pages";
    fs::create_directories(pages);
    std::ofstream(pages / "config.txt") << "<SETENGINE text>\n"
                                           "<BUTTON x=1220 y=1000 sizex=10 sizey=10 abs class=1 "
                                           "q=6 key=27>\n"
                                           "<TIME x=-1000 y=-1000>\n";
    std::ofstream(pages / "kel.txt") << "No sound here.\r\n";  // a clean folder: no findings
    const std::string data = testing::WriteArchive(
        folder, {{"config.txt", ReadFile(pages / "config.txt")}, {"kel.txt", "No sound here."}});
    std::ofstream(folder / "empty-alsa.conf");

    const testing::VirtualDisplay xvfb("1600x1200x24");
    ASSERT_FALSE(xvfb.display.empty()) << "Xvfb did not start";
    // No sound server to reach, no ALSA card, no session: what a bare machine over SSH has.
    const std::vector<std::string> bare = {
        "DISPLAY=" + xvfb.display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER",
        "ALSA_CONFIG_PATH=" + (folder / "empty-alsa.conf").string(),
        "PULSE_SERVER=unix:" + (folder / "no-server").string(), "XDG_RUNTIME_DIR",
        "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"};

    struct Case {
        const char* name;
        std::vector<std::string> args;
        size_t soundLines;  // the one line only where somebody reads it: authoring mode
    };
    const std::string kel = std::string(KEL_BINARY_DIR) + "/src/app/kel";
    for (const Case& c : {Case{"data file", {"--data", data}, 0},
                          Case{"authoring", {"--dir", pages.string()}, 1}}) {
        SCOPED_TRACE(c.name);
        const fs::path err = folder / (std::string(c.name) + ".err");
        std::string command = "exec '" + kel + "'";
        for (const std::string& a : c.args) command += " '" + a + "'";
        Child player({"sh", "-c", command + " 2>'" + err.string() + "'"}, bare);
        const std::string window = testing::FindWindow(xvfb.display, "KEL Invitation 2008", player);
        ASSERT_FALSE(window.empty()) << ReadFile(err);
        ASSERT_EQ(Capture("DISPLAY=" + xvfb.display + " xdotool key Escape").first, 0);
        EXPECT_EQ(player.Wait(testing::kWindowPatience), 0) << ReadFile(err);
        // Nothing but the player's own lines (authoring mode adds the check's summary).
        size_t soundLines = 0;
        for (const std::string& line : Lines(ReadFile(err))) {
            EXPECT_EQ(line.rfind("kel: ", 0), 0u) << line;
            if (line.find("without sound") != std::string::npos) ++soundLines;
        }
        EXPECT_EQ(soundLines, c.soundLines) << ReadFile(err);
    }
}

}  // namespace
}  // namespace kel
