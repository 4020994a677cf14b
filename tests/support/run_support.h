// Helpers for tests that run the programs: shell commands, child processes, a
// virtual X server, and pictures read back from the files the programs write.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kel::testing {

inline bool HaveProgram(const char* name) {
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Output and exit status of a shell command.
inline std::pair<int, std::string> Capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {-1, output};
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

// A picture as 0xRRGGBB values, row by row; empty when the file could not be read.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> rgb;
    uint32_t At(int x, int y) const { return rgb.at(static_cast<size_t>(y) * width + x); }
};

inline Picture ReadPicture(const std::filesystem::path& path) {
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

// A child process started with extra environment, ended by the destructor if still
// running. Its standard output goes nowhere; `keepFd` becomes its descriptor 3.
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
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The exit status once the child has ended within `timeout`; -1 otherwise.
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            int raw = 0;
            if (waitpid(pid_, &raw, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    // Asks it to end, as a session's logout does.
    void Terminate() {
        if (pid_ > 0 && !exited_) kill(pid_, SIGTERM);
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

// How long a test of a real window waits for a state before it reports it missing:
// generous, as a loaded machine may hold a window back for many seconds.
inline constexpr std::chrono::seconds kWindowPatience{60};

// Calls `ready` every 100 ms until it returns true; false once `limit` has passed.
template <typename Ready>
bool PollUntil(Ready ready, std::chrono::milliseconds limit = kWindowPatience) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

// The id of the mapped window titled `title` on `display` (":N"), as xdotool names it;
// empty when none was mapped within kWindowPatience or `owner` ended first.
inline std::string FindWindow(const std::string& display, const std::string& title, Child& owner) {
    // Mapped, not merely created: its geometry is final then.
    const std::string search =
        "DISPLAY=" + display + " xdotool search --onlyvisible --name '" + title + "'";
    std::string window;
    PollUntil([&] {
        if (!owner.Running()) return true;
        const auto [status, out] = Capture(search);
        if (status == 0 && !out.empty()) window = out.substr(0, out.find('\n'));
        return !window.empty();
    });
    return window;
}

// A virtual X server on a display it picks itself; `display` stays empty when it
// did not start. The server ends with the object; it keeps its root window's
// properties when a client leaves (no reset), so a test can set them beforehand.
struct VirtualDisplay {
    explicit VirtualDisplay(const std::string& screen) {
        int fds[2];
        if (pipe(fds) != 0) return;
        server = std::make_unique<Child>(
            std::vector<std::string>{"Xvfb", "-displayfd", "3", "-noreset", "-screen", "0", screen,
                                     "-nolisten", "tcp"},
            std::vector<std::string>{}, fds[1]);
        close(fds[1]);
        std::string number;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (!number.empty()) display = ":" + number;
    }
    std::string display;  // ":N"
    std::unique_ptr<Child> server;
};

}  // namespace kel::testing
