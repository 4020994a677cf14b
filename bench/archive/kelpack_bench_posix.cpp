// `kelpack build` of a 215 MB folder as a fresh process: its peak resident memory, which
// must stay under 60 MB whatever the folder's size (files are read a piece at a time and
// the data file written as they are read), and its time. POSIX only: it spawns the
// program and reads its resource usage.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/support/child_run.h"

namespace {

namespace fs = std::filesystem;

constexpr double kTargetMb = 60;

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// 215 MB as an invitation might hold it: a 64 MB film that does not pack, 40 MB of music
// that packs a little, 50 MB of text and 120 pictures of half a megabyte.
void WriteFolder(const fs::path& folder) {
    std::mt19937 rng(215);
    std::vector<uint8_t> bytes(64 << 20);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    WriteBytes(folder / "video" / "film.bin", bytes);
    bytes.resize(40 << 20);
    std::geometric_distribution<int> skewed(0.02);
    for (uint8_t& b : bytes) b = uint8_t(std::min(skewed(rng), 255));
    WriteBytes(folder / "music" / "long.mp3", bytes);
    bytes.clear();
    for (int line = 0; bytes.size() < (50u << 20); ++line) {
        const std::string text = "Party at the lake, line " + std::to_string(line) + "\r\n";
        bytes.insert(bytes.end(), text.begin(), text.end());
    }
    WriteBytes(folder / "kel.txt", bytes);
    bytes.resize(512 * 1024);
    for (int i = 0; i < 120; ++i) {
        for (uint8_t& b : bytes) b = uint8_t(rng() % (64 + i));
        WriteBytes(folder / "pics" / ("p" + std::to_string(i) + ".png"), bytes);
    }
    WriteBytes(folder / "config.txt", {'<', 'S', 'E', 'T', 'E', 'N', 'G', 'I', 'N', 'E', '>'});
}

void BM_KelpackBuildPeakRss(benchmark::State& state, const char* packing) {
    const fs::path folder = fs::temp_directory_path() / "kel_bench_kelpack_folder";
    const fs::path output = fs::temp_directory_path() / "kel_bench_kelpack.dat";
    WriteFolder(folder);
    kel::bench::ChildRun run;
    long worst = 0;
    for (auto _ : state) {
        run = kel::bench::RunChild(
            std::string(KEL_BINARY_DIR) + "/tools/kelpack/kelpack",
            {"build", folder.string(), "-o", output.string(), "--pack", packing});
        if (run.status != 0) {
            state.SkipWithError("kelpack failed");
            break;
        }
        state.SetIterationTime(run.seconds);
        worst = std::max(worst, run.peakKb);
    }
    state.counters["peak_rss_MB"] = double(worst) / 1024.0;
    fs::remove(output);
    fs::remove_all(folder);
    if (double(worst) / 1024.0 > kTargetMb) state.SkipWithError("peak memory over 60 MB");
}
BENCHMARK_CAPTURE(BM_KelpackBuildPeakRss, auto, "auto") -> Unit(benchmark::kMillisecond)
    -> UseManualTime() -> Iterations(3);
BENCHMARK_CAPTURE(BM_KelpackBuildPeakRss, all, "all")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_KelpackBuildPeakRss, none, "none")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

}  // namespace
