// A text frame with both fades running against the floor of as many bare copies of a
// whole frame, and start-up to the first presented frame over a small data file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "gfx/text.h"
#include "platform/platform.h"
#include "render/style.h"
#include "script/document.h"
#include "script/script.h"
#include "tests/support/bench_frames.h"

namespace kel {
namespace {

constexpr size_t kFrameBytes = size_t{kClientWidth} * kClientHeight * sizeof(uint32_t);

using testing::CopyingPlatform;

Picture Background() {
    auto p = std::make_unique<Surface>(CreateDibSurface(kClientWidth, kClientHeight));
    for (int32_t y = 0; y < kClientHeight; ++y) {
        for (int32_t x = 0; x < kClientWidth; ++x) {
            p->At(x, y) = 0xFF000000u | uint32_t(x * 7 & 0xFF) << 16 | uint32_t(y & 0xFF) << 8;
        }
    }
    return p;
}

// Background copy, scratch copy, page blend, status blend and present: five moves of
// (up to) a whole frame.
constexpr int kFrameMoves = 5;

void BM_TextFrameBothFades(benchmark::State& state) {
    CopyingPlatform platform;
    Engine engine(&platform, nullptr);
    engine.pageArea.window = {0, 0, kClientWidth, kClientHeight - 64};
    engine.statusArea = {0, kClientHeight - 40, kClientWidth, 32, 0, 0};
    engine.pendingBackground = Background();
    BuildSurfaces(engine);
    engine.effectFlags = kEffectText;
    SelectStyleFont(engine, engine.pageSurface, 0, StyleRecord::SurfaceOnly);
    SetTextColour(engine.pageSurface, 0xE0E0E0);
    BitBlt(engine.pageSurface, 0, 0, engine.pageSurface.width, engine.pageSurface.height,
           engine.backgroundSurface, 0, 0);
    for (int32_t line = 0; line < 50; ++line) {
        TextOut(engine.pageSurface, 20, 20 + line * 19,
                "The quick brown fox jumps over the lazy dog, again and again and again.");
    }
    SelectStyleFont(engine, engine.statusSurface, 0, StyleRecord::SurfaceOnly);
    TextOut(engine.statusSurface, 4, 4, "Reading...");
    engine.currentStatusText = "Reading...";
    for (auto _ : state) {
        engine.pageFadeLevel = 128;
        engine.statusFadeLevel = 128;
        StepLayers(engine);
        ComposeFrame(engine);
        benchmark::DoNotOptimize(platform.screen);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameMoves * int64_t(kFrameBytes));
}
BENCHMARK(BM_TextFrameBothFades)->Unit(benchmark::kMillisecond);

void BM_FrameCopyFloor(benchmark::State& state) {
    testing::FrameCopyFloor(state, kFrameMoves);
}
BENCHMARK(BM_FrameCopyFloor)->Unit(benchmark::kMillisecond);

// A small data file: configuration with page borders, status strip, background and
// the text engine, and a first document of a few paragraphs.
std::filesystem::path SmallDataFile() {
    // The process id keeps two runs at once (two builds, two users) off each other's file.
    const auto path = std::filesystem::temp_directory_path() /
                      ("kel_bench_render_startup-" + std::to_string(::getpid()) + ".dat");
    const std::string config =
        "<SETPAGEBORDERS left=100 top=100 right=1180 bottom=900>\n"
        "<STATUS x=100 y=940 sizex=1080 sizey=24>\n"
        "<SETENGINE text>\n";
    std::string doc = "<ARTICLE cols=2 status=\"Welcome\">";
    for (int i = 0; i < 40; ++i) doc += "A paragraph of ordinary words to fill a page. ";
    const std::vector<ArchiveInput> inputs = {
        {"config.txt", std::vector<uint8_t>(config.begin(), config.end()), Packing::kAuto},
        {"kel.txt", std::vector<uint8_t>(doc.begin(), doc.end()), Packing::kAuto},
    };
    const auto bytes = BuildArchive(inputs);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()), std::streamsize(bytes->size()));
    return path;
}

// Open the data file, run the configuration, build the surfaces, open the first
// document and present its first frame; fonts and fontconfig are set up afresh.
void BM_StartUpToFirstFrame(benchmark::State& state) {
    const auto path = SmallDataFile();
    for (auto _ : state) {
        CopyingPlatform platform;
        auto source = OpenArchiveSource(path.string());
        Engine engine(&platform, source.get());
        TextBuffer config = LoadText(engine, "config.txt");
        RunScriptText(engine, TextOf(config));
        BuildSurfaces(engine);
        engine.firstPageButton = engine.buttonCount;
        OpenDocument(engine, "kel.txt", 0);
        StepLayers(engine);
        ComposeFrame(engine);
        benchmark::DoNotOptimize(platform.screen);
    }
    std::filesystem::remove(path);
}
BENCHMARK(BM_StartUpToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
