// A program run as a child process for its time and peak resident memory. POSIX only.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace kel::bench {

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
};

// Runs the program with its standard output sent to /dev/null. Through fork rather than
// posix_spawn: a child sharing our memory until it execs (as posix_spawn's does) inherits
// our peak resident memory as its own.
inline ChildRun RunChild(const std::string& program, const std::vector<std::string>& args) {
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) dup2(devNull, 1);
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    int raw = 0;
    rusage usage{};
    if (pid > 0 && wait4(pid, &raw, 0, &usage) == pid) {
        run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        run.peakKb = usage.ru_maxrss;
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

}  // namespace kel::bench
