// A folder whose disk fills up after a few bytes, for tests of what a program does
// when its writes fail: a small tmpfs mounted there when the test may mount one (as
// root), else a limit on the size of the files the program may write (RLIMIT_FSIZE,
// the same failed write with another reason). Programs run through Run get the limit.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace kel::testing {

class FullDisk {
  public:
    FullDisk(const std::filesystem::path& folder, uint64_t bytes) : folder_(folder), bytes_(bytes) {
        std::filesystem::create_directories(folder);
        const std::string size = "size=" + std::to_string(bytes);
        mounted_ =
            geteuid() == 0 && ::mount("tmpfs", folder.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~FullDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    // "a full tmpfs" or "a file size limit", for messages.
    const char* How() const { return mounted_ ? "a full tmpfs" : "a file size limit"; }
    // The reason the system gives for the failed write.
    const char* Reason() const { return mounted_ ? "No space left on device" : "File too large"; }

    struct Result {
        int status = -1;  // the exit code; -1 when killed or not done in time
        std::string errors;
    };

    // Runs argv with its standard error in `errors` and nothing on its other streams;
    // under the limit when no tmpfs could be mounted.
    Result Run(const std::vector<std::string>& argv, const std::filesystem::path& errors) const {
        const pid_t pid = fork();
        if (pid == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open("/dev/null", O_WRONLY);
            const int err = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            if (!mounted_) {
                // The file grows no further, and the write says why instead of a signal.
                signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{rlim_t(bytes_), rlim_t(bytes_)};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        Result result;
        int raw = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (waitpid(pid, &raw, WNOHANG) != pid) {
            if (std::chrono::steady_clock::now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &raw, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (WIFEXITED(raw)) result.status = WEXITSTATUS(raw);
        std::ifstream in(errors);
        result.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return result;
    }

  private:
    std::filesystem::path folder_;
    uint64_t bytes_;
    bool mounted_ = false;
};

}  // namespace kel::testing
