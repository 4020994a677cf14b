// The engine on the bundled demo as fresh `kel` processes: start-up to the first frame
// and out, and the peak resident memory of a tour of every document. POSIX only: it
// spawns the program and reads its resource usage.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace kel {
namespace {

namespace fs = std::filesystem;

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

struct ChildRun {
    int status = -1;
    double seconds = 0;
    long peakKb = 0;
};

ChildRun RunKel(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    const std::string program = (fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel").string();
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ChildRun run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
        int raw = 0;
        rusage usage{};
        if (wait4(pid, &raw, 0, &usage) == pid) {
            run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            run.peakKb = usage.ru_maxrss;
        }
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// A fresh `kel --headless` process on the demo, to the end of its first frame and out.
void BM_DemoFreshProcessFirstFrame(benchmark::State& state) {
    const std::vector<std::string> args = {
        "--headless", "--frames", "1", "--epoch", "1785000000", "--data", DemoData().string()};
    for (auto _ : state) {
        const ChildRun run = RunKel(args);
        if (run.status != 0) {
            state.SkipWithError("kel failed");
            return;
        }
        state.SetIterationTime(run.seconds);
    }
}
BENCHMARK(BM_DemoFreshProcessFirstFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);

// Every document, every page, each kind of music, the scroller text action, full screen
// and back, pause, and the exit script, then the goodbye that closes the window.
std::string TourInput() {
    std::string input = "1 move 640 1016\n";
    int frame = 40;
    const auto add = [&](const std::string& line) {
        input += std::to_string(frame) + " " + line + "\n";
        frame += 60;
    };
    for (int page = 0; page < 3; ++page) add("key 39");
    add("click 145 320");  // Programme
    add("click 500 450");  // the page's own button to the competition rules, if one is there
    for (int page = 0; page < 3; ++page) add("key 39");
    add("rclick");
    add("rclick");
    add("click 145 368");  // Getting there
    for (int page = 0; page < 3; ++page) add("key 39");
    add("key 37");
    add("click 145 432");  // the module
    add("key 80");         // pause
    add("key 80");
    add("click 145 480");  // the stream
    add("click 145 592");  // greetings in the scroller
    add("key 122");        // full screen and back
    add("key 122");
    add("key 8");
    add("key 27");  // the exit script; its goodbye closes the window
    return input;
}

void BM_DemoTourPeakRss(benchmark::State& state) {
    const fs::path input = fs::temp_directory_path() / "kel_bench_engine_tour.txt";
    std::ofstream(input) << TourInput();
    const std::vector<std::string> args = {"--headless",   "--frames",   "4000",
                                           "--epoch",      "1785000000", "--input",
                                           input.string(), "--data",     DemoData().string()};
    ChildRun run;
    for (auto _ : state) {
        run = RunKel(args);
        if (run.status != 0) {
            state.SkipWithError("kel failed");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_rss_MB"] = double(run.peakKb) / 1024.0;
    fs::remove(input);
}
BENCHMARK(BM_DemoTourPeakRss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kel
