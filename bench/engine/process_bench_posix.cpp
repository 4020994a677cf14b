// The engine on the bundled demo as fresh `kel` processes: start-up to the first frame
// and out, and the peak resident memory of a tour of every document; the peak resident
// memory of a page showing one 4096 x 4096 picture, and of two documents of such
// pictures opening each other 80 times. POSIX only: it
// spawns the program and reads its resource usage.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "bench/support/child_run.h"
#include "platform/platform.h"

namespace kel {
namespace {

namespace fs = std::filesystem;

fs::path DemoData() {
    return fs::path(KEL_BINARY_DIR) / "demo" / "kel.dat";
}

using bench::ChildRun;

ChildRun RunKel(const std::vector<std::string>& args) {
    return bench::RunChild((fs::path(KEL_BINARY_DIR) / "src" / "app" / "kel").string(), args);
}

// kel once an iteration, each run timed: the last run, or the one that failed (the
// benchmark then stops with an error).
ChildRun TimedRuns(benchmark::State& state, const std::vector<std::string>& args) {
    ChildRun run;
    for (auto _ : state) {
        run = RunKel(args);
        if (run.status != 0) {
            state.SkipWithError("kel failed");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    return run;
}

// A fresh `kel --headless` process on the demo, to the end of its first frame and out.
void BM_DemoFreshProcessFirstFrame(benchmark::State& state) {
    const std::vector<std::string> args = {
        "--headless", "--frames", "1", "--epoch", "1785000000", "--data", DemoData().string()};
    TimedRuns(state, args);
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
    const ChildRun run = TimedRuns(state, args);
    state.counters["peak_rss_MB"] = double(run.peakKb) / 1024.0;
    fs::remove(input);
}
BENCHMARK(BM_DemoTourPeakRss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// A data file of one page: `page` over page borders, and big.png, 4096 x 4096 pixels of
// noise, which compresses as badly as a photograph can (a 48 MB file).
bool WritePictureData(const fs::path& data, const fs::path& png, const std::string& page) {
    if (!fs::exists(png)) {
        std::vector<uint32_t> pixels(size_t{4096} * 4096);
        std::mt19937 random(1);
        for (uint32_t& p : pixels) p = random();
        if (!WritePng(png.string(), FrameView{pixels.data(), 4096, 4096, 4096})) return false;
    }
    std::ifstream in(png, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                               std::istreambuf_iterator<char>()};
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    const std::vector<ArchiveInput> inputs = {
        {"config.txt",
         text("<SETPAGEBORDERS left=40 right=1240 top=40 bottom=980>\r\n<SETENGINE text>\r\n")},
        {"kel.txt", text(page)},
        {"big.png", std::move(bytes), Packing::kPlain}};
    const std::optional<std::vector<uint8_t>> archive = BuildArchive(inputs);
    if (!archive) return false;
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), std::streamsize(archive->size()));
    return true;
}

// Peak resident memory of 40 frames of a page showing the picture, beside the same
// presentation with the picture left out: the picture's own 64 MiB of pixels is all a
// page should add.
void BM_BigPicturePagePeakRss(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path();
    const fs::path png = folder / "kel_bench_big_picture.png";
    const fs::path withPicture = folder / "kel_bench_big_picture.dat";
    const fs::path without = folder / "kel_bench_no_picture.dat";
    if (!WritePictureData(withPicture, png, "<IMAGE src=big.png align=1>\r\n") ||
        !WritePictureData(without, png, "No picture.\r\n")) {
        state.SkipWithError("cannot write the data files");
        return;
    }
    ChildRun run, bare;
    for (auto _ : state) {
        run = RunKel({"--headless", "--frames", "40", "--data", withPicture.string()});
        bare = RunKel({"--headless", "--frames", "40", "--data", without.string()});
        if (run.status != 0 || bare.status != 0) {
            state.SkipWithError("kel failed");
            break;
        }
        state.SetIterationTime(run.seconds);
    }
    state.counters["peak_rss_MB"] = double(run.peakKb) / 1024.0;
    state.counters["bare_rss_MB"] = double(bare.peakKb) / 1024.0;
    for (const fs::path& p : {png, withPicture, without}) fs::remove(p);
}
BENCHMARK(BM_BigPicturePagePeakRss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The common "Main page" button: two documents, each with a 4096 x 4096 picture and a
// button opening the other (q=3) instead of going back, pressed 80 times, so the stack
// fills with copies of both. Each picture is decoded once and shared by every copy: the
// peak stays near two pictures' 128 MiB, however many presses (before: 1.15 GB after 16).
void BM_MainPageLoopPeakRss(benchmark::State& state) {
    const fs::path folder = fs::temp_directory_path();
    const fs::path data = folder / "kel_bench_main_page_loop.dat";
    const fs::path input = folder / "kel_bench_main_page_loop.txt";
    std::vector<ArchiveInput> inputs;
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    inputs.push_back({"config.txt", text("<SETPAGEBORDERS left=40 right=1240 top=40 "
                                         "bottom=980>\r\n<SETENGINE text>\r\n")});
    inputs.push_back({"kel.txt", text("<BUTTON text=\"Page\" class=1 q=3 data=page.txt key=77> "
                                      "<IMAGE src=home.png>\r\n")});
    inputs.push_back({"page.txt", text("<BUTTON text=\"Main page\" class=1 q=3 data=kel.txt "
                                       "key=77> <IMAGE src=page.png>\r\n")});
    for (const char* name : {"home.png", "page.png"}) {
        std::vector<uint32_t> pixels(size_t{4096} * 4096);
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
        const fs::path png = folder / (std::string("kel_bench_") + name);
        if (!WritePng(png.string(), FrameView{pixels.data(), 4096, 4096, 4096})) {
            state.SkipWithError("cannot write the pictures");
            return;
        }
        std::ifstream in(png, std::ios::binary);
        inputs.push_back({name,
                          std::vector<uint8_t>{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()},
                          Packing::kPlain});
        fs::remove(png);
    }
    const std::optional<std::vector<uint8_t>> archive = BuildArchive(inputs);
    if (!archive) {
        state.SkipWithError("cannot build the data file");
        return;
    }
    std::ofstream(data, std::ios::binary)
        .write(reinterpret_cast<const char*>(archive->data()), std::streamsize(archive->size()));
    constexpr int kPresses = 80;
    {
        std::ofstream script(input);
        for (int press = 0; press < kPresses; ++press) script << 20 + press * 8 << " key 77\n";
    }
    const std::vector<std::string> args = {
        "--headless", "--frames",   std::to_string(40 + kPresses * 8), "--input", input.string(),
        "--data",     data.string()};
    const ChildRun run = TimedRuns(state, args);
    const double peakMb = double(run.peakKb) / 1024.0;
    state.counters["peak_rss_MB"] = peakMb;
    // Two pictures, the surfaces and the libraries; a third copy of a picture would pass it.
    constexpr double kPeakLimitMb = 250;
    if (run.status == 0 && peakMb > kPeakLimitMb) {
        state.SkipWithError(("peak " + std::to_string(peakMb) + " MB is over " +
                             std::to_string(int(kPeakLimitMb)) + " MB")
                                .c_str());
    }
    for (const fs::path& p : {data, input}) fs::remove(p);
}
BENCHMARK(BM_MainPageLoopPeakRss)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

}  // namespace
}  // namespace kel
