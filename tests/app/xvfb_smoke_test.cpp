// The real window under a virtual X server: kel starts on a data file made with kelpack,
// takes a key and a right click from xdotool, shows its background in a screenshot taken
// with ImageMagick, and ends with exit code 0 when its exit button's key is pressed.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixture.h"

namespace kel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool HaveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Output and exit status of a shell command.
std::pair<int, std::string> Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

std::string SolidBmp(int width, int height, uint32_t rgb) {
    SDL_Surface* surface =
        SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_XRGB8888);
    SDL_FillRect(surface, nullptr, rgb);
    std::string bytes(static_cast<size_t>(width) * height * 4 + 1024, '\0');
    SDL_RWops* out = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
    SDL_SaveBMP_RW(surface, out, 0);
    bytes.resize(static_cast<size_t>(SDL_RWtell(out)));
    SDL_RWclose(out);
    SDL_FreeSurface(surface);
    return bytes;
}

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb.at(static_cast<size_t>(y) * width + x); }
};

Picture ReadPicture(const fs::path& path) {
    Picture picture;
    SDL_Surface* loaded = IMG_Load(path.c_str());
    if (!loaded) return picture;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(loaded);
    if (!argb) return picture;
    picture.width = argb->w;
    picture.height = argb->h;
    for (int y = 0; y < argb->h; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(
            static_cast<const uint8_t*>(argb->pixels) + y * argb->pitch);
        for (int x = 0; x < argb->w; ++x) picture.rgb.push_back(row[x] & 0xFFFFFFu);
    }
    SDL_FreeSurface(argb);
    return picture;
}

// A child process started with extra environment, ended by the destructor if still running.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          int keepFd = -1) {
        pid_ = fork();
        if (pid_ != 0) return;
        for (const std::string& setting : environment) putenv(strdup(setting.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        if (keepFd != 3 && keepFd >= 0) dup2(keepFd, 3);
        std::freopen("/dev/null", "w", stdout);
        execvp(args[0], args.data());
        _exit(127);
    }
    ~Child() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    // The exit status once the child has ended within `timeout`; -1 otherwise.
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    bool Running() {
        if (exited_) return false;
        int raw = 0;
        if (waitpid(pid_, &raw, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }

  private:
    pid_t pid_ = -1;
    bool exited_ = false;
};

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

    // Xvfb picks a free display itself and names it on the pipe.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    Child xvfb({"Xvfb", "-displayfd", "3", "-screen", "0", "1600x1200x24", "-nolisten", "tcp"}, {},
               fds[1]);
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    ASSERT_FALSE(number.empty()) << "Xvfb did not start";
    const std::string display = ":" + number;
    const std::string x = "DISPLAY=" + display + " ";

    // SDL unloads the X libraries at exit, so a leak check of the windowed player can
    // only report their caches as unknown code; the headless runs check our own code.
    Child kel({bin + "/src/app/kel", "--data", data.string()},
              {"DISPLAY=" + display, "SDL_VIDEODRIVER=x11", "SDL_AUDIODRIVER=dummy",
               "SDL_RENDER_DRIVER=software", "ASAN_OPTIONS=detect_leaks=0"});
    std::string window;
    for (int tries = 0; tries < 300 && window.empty() && kel.Running(); ++tries) {
        const auto [status, out] = Capture(x + "xdotool search --name 'KEL Invitation 2008'");
        if (status == 0 && !out.empty()) window = out.substr(0, out.find('\n'));
        if (window.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(window.empty()) << "no window appeared";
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
    // Pixels settle once the page has faded in; a slow machine gets more time.
    const auto waitFor = [&](uint32_t colour, const char* name) {
        Picture shot;
        for (int tries = 0; tries < 40; ++tries) {
            std::this_thread::sleep_for(250ms);
            shot = screenshot(name);
            if (shot.width > 0 && inWindow(shot, 620, 420) == colour) break;
        }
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
    EXPECT_EQ(kel.Wait(20s), 0);
}

}  // namespace
}  // namespace kel
