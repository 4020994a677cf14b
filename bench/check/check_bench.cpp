// `kelpack check` on inputs that once took it quadratic time, each beside the bundled
// demo's own folder: one unbroken 1 MB word as the first document, a slide list of 8,000
// missing pictures, and 20,000 files nothing uses. Each must stay under a second. And a
// presentation of 1,000 entries checked from its folder and from its packed data file,
// which should cost about the same.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "check/check.h"
#include "platform/platform.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Times the presentation checker on folders made to be hard for it, and on one large presentation
// read in two ways. Three benchmarks copy the demo's folder, spoil one aspect of the copy and hand
// it to CheckFolderTimed, which keeps its own clock and compares the slowest pass with this limit.
// The last one writes the entries of ThousandEntries both as a folder and as a data file, checks
// the one its argument selects, and has no limit. Setup and removal of the scratch files stay
// outside the timing.
constexpr double kTargetSeconds = 1.0;

// The path is the same in each run, so whatever an interrupted run left there has to be cleared or
// overwritten before use.
fs::path Scratch(const std::string& name) {
    return fs::temp_directory_path() / ("kel_bench_check_" + name);
}

void Write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // Binary mode keeps the "\r\n" of the callers as it is on each platform, and an existing file,
    // such as the demo's own kel.txt, is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A copy of the demo's folder, or none when the demo was not built.
bool CopyDemo(const fs::path& to) {
    const fs::path stage = fs::path(KEL_BINARY_DIR) / "demo" / "stage";
    std::error_code ec;
    // Clearing the target comes first, since files left from an earlier run would be checked along
    // with the new ones.
    fs::remove_all(to, ec);
    if (!fs::exists(stage / "kel.txt")) return false;
    fs::copy(stage, to, fs::copy_options::recursive, ec);
    return !ec;
}

// Checks the folder as kelpack does, the folder's reading included; fails the benchmark
// past the target.
void CheckFolderTimed(benchmark::State& state, const fs::path& folder) {
    // The slowest pass decides, not the mean: passes of 0.4, 0.5 and 1.2 s fail although they
    // average 0.7 s. Callers must be registered with UseManualTime, or the times set here are not
    // the ones reported.
    double worst = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Source and name list are made anew in each pass, so no pass profits from a source that
        // an earlier one opened.
        const std::unique_ptr<FolderSource> source = OpenFolderSource(folder.string());
        const CheckReport report = CheckPresentation(*source, FolderEntryNames(folder.string()));
        benchmark::DoNotOptimize(report.errors);
        // The clock is read before the report and source are destroyed, so freeing them is not
        // counted.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        worst = std::max(worst, seconds);
        state.counters["findings"] = double(report.findings.size());
    }
    if (worst > kTargetSeconds) {
        state.SkipWithError(("took " + std::to_string(worst) + " s, over a second").c_str());
    }
}

void BM_CheckOneLongWord(benchmark::State& state) {
    const fs::path folder = Scratch("word");
    if (!CopyDemo(folder)) return state.SkipWithError("the demo was not built");
    // 1,048,576 letters without a space, then a line end, take the place of the demo's first
    // document.
    Write(folder / "kel.txt", std::string(size_t{1} << 20, 'x') + "\r\n");
    CheckFolderTimed(state, folder);
    fs::remove_all(folder);
}
BENCHMARK(BM_CheckOneLongWord)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_CheckMissingSlides(benchmark::State& state) {
    const fs::path folder = Scratch("slides");
    if (!CopyDemo(folder)) return state.SkipWithError("the demo was not built");
    std::string list;
    char line[32];
    for (int i = 0; i < state.range(0); ++i) {
        // Each line is 20 characters, from missing0000000.png on, and fits the 32-byte buffer with
        // its terminator. At 8,000 lines the list is 160,000 bytes, and no name occurs twice.
        std::snprintf(line, sizeof line, "missing%07d.png\r\n", i);
        list += line;
    }
    Write(folder / "slides.txt", list);
    CheckFolderTimed(state, folder);
    fs::remove_all(folder);
}
BENCHMARK(BM_CheckMissingSlides)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

void BM_CheckManyUnrelatedFiles(benchmark::State& state) {
    const fs::path folder = Scratch("unrelated");
    if (!CopyDemo(folder)) return state.SkipWithError("the demo was not built");
    // One-byte files named 0 to 19999 keep the cost in the number of names, not in the reading of
    // contents.
    for (int i = 0; i < 20000; ++i) Write(folder / "junk" / std::to_string(i), "x");
    CheckFolderTimed(state, folder);
    fs::remove_all(folder);
}
BENCHMARK(BM_CheckManyUnrelatedFiles)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// 1,000 entries: the first document opens 99 others, each showing 9 pictures of its own.
std::vector<ArchiveInput> ThousandEntries() {
    // By count there are 992 entries: config.txt, 99 documents with 9 pictures each, which make
    // 990, and kel.txt.
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    std::vector<ArchiveInput> inputs;
    inputs.push_back({"config.txt", text("<SETPAGEBORDERS left=40 right=1240 top=40 "
                                         "bottom=980>\r\n<SETENGINE text>\r\n")});
    // WritePng writes to a path, so the 8 x 8 tile goes through a scratch file and is read back
    // into memory.
    const fs::path png = Scratch("tile.png");
    std::vector<uint32_t> pixels(64, 0xFF336699u);
    WritePng(png.string(), FrameView{pixels.data(), 8, 8, 8});
    std::ifstream in(png, std::ios::binary);
    const std::vector<uint8_t> tile{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    fs::remove(png);
    std::string first;
    for (int d = 1; d < 100; ++d) {
        const std::string name = "doc" + std::to_string(d) + ".txt";
        first += "<BUTTON text=\"" + name + "\" class=1 q=3 data=" + name + ">\r\n";
        std::string page = "A page of pictures.\r\n";
        for (int p = 0; p < 9; ++p) {
            // Names run from pics/1_0.png to pics/99_8.png. All pictures share the same bytes, but
            // the distinct names make each an entry of its own.
            const std::string picture =
                "pics/" + std::to_string(d) + "_" + std::to_string(p) + ".png";
            page += "<IMAGE src=" + picture + ">\r\n";
            inputs.push_back({picture, tile, Packing::kPlain});
        }
        inputs.push_back({name, text(page)});
    }
    // Added last because its text gains one button in each turn of the loop above.
    inputs.push_back({"kel.txt", text(first)});
    return inputs;
}

void BM_CheckThousandEntries(benchmark::State& state) {
    // Argument 1 checks the folder and 0 the data file. Both are written in either case, from the
    // same inputs, so the two runs differ only in how the entries are read.
    const bool folderSource = state.range(0) == 1;
    const fs::path folder = Scratch("thousand");
    const fs::path data = Scratch("thousand.dat");
    const std::vector<ArchiveInput> inputs = ThousandEntries();
    fs::remove_all(folder);
    for (const ArchiveInput& input : inputs) {
        fs::create_directories((folder / input.name).parent_path());
        std::ofstream(folder / input.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(input.bytes.data()),
                   std::streamsize(input.bytes.size()));
    }
    const std::optional<std::vector<uint8_t>> archive = BuildArchive(inputs);
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), std::streamsize(archive->size()));
    for (auto _ : state) {
        // Declared outside the branches because the source is destroyed at the end of its branch,
        // while the report is still read for the counter.
        CheckReport report;
        if (folderSource) {
            const std::unique_ptr<FolderSource> source = OpenFolderSource(folder.string());
            report = CheckPresentation(*source, FolderEntryNames(folder.string()));
        } else {
            const std::unique_ptr<ArchiveSource> source = OpenArchiveSource(data.string());
            report = CheckPresentation(*source, ArchiveEntryNames(source->archive()));
        }
        state.counters["entries"] = double(report.entriesRead);
    }
    state.SetLabel(folderSource ? "folder" : "data file");
    fs::remove_all(folder);
    fs::remove(data);
}
// Without UseManualTime the library times the whole loop body, so opening the source and freeing
// it count here too.
BENCHMARK(BM_CheckThousandEntries)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
