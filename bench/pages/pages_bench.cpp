// A text frame whose page holds two columns of about 400 words and two floating
// pictures, laid out again by a forced pass as every frame is while global buttons
// exist, against the bare text frame whose page is only copied (steady, and while
// both fades run). Each reports the heap allocations per frame after the first layout.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "platform/platform.h"
#include "script/buttons.h"
#include "script/document.h"
#include "tests/support/allocations.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

std::string Article() {
    static const char* const kWords[] = {"party",  "invitation", "demo",    "music", "the",
                                         "scene",  "weekend",    "north",   "code",  "and",
                                         "pixels", "welcome",    "friends", "to",    "a"};
    std::string text =
        "<ARTICLE cols=2 status=\"Bench page\"><IMAGE src=left.bmp x=0 y=0 align=1>"
        "<IMAGE src=right.bmp y=300 align=2>";
    for (int i = 0; i < 400; ++i) {
        text += kWords[(i * 7) % 15];
        text += (i % 60 == 59) ? "\r\n\r\n" : (i % 12 == 11 ? "\r\n" : " ");
    }
    return text;
}

// The article and its two pictures, served from memory.
testing::MemorySource BenchEntries() {
    testing::MemorySource entries;
    entries.Put("doc.txt", Article());
    entries.Put("left.bmp", testing::SolidBmp(180, 140, 0x336699));
    entries.Put("right.bmp", testing::SolidBmp(160, 200, 0x993366));
    return entries;
}

// Presents with one copy, as an upload to a streaming texture would.
class CopyingPlatform : public HeadlessPlatform {
  public:
    void Present(const FrameView& frame) override {
        std::memcpy(screen.data(), frame.pixels, screen.size() * sizeof(uint32_t));
    }
    std::vector<uint32_t> screen = std::vector<uint32_t>(size_t{kClientWidth} * kClientHeight);
};

void TextFrame(benchmark::State& state, bool globalButton, int32_t fadeLevel = 256) {
    CopyingPlatform platform;
    testing::MemorySource source = BenchEntries();
    Engine engine(&platform, &source);
    engine.pageArea.window = {100, 50, 1180, 974};
    engine.pageArea.page = {0, 0, 1080, 924};
    engine.statusArea = {100, 990, 1080, 24, 0, 0xFFFFFF};
    engine.pendingBackground =
        std::make_unique<Surface>(CreateDibSurface(kClientWidth, kClientHeight));
    BuildSurfaces(engine);
    engine.effectFlags = kEffectText;
    if (globalButton) {
        CreateButton(engine, "<BUTTON x=20 y=980 sizex=60 sizey=30 abs text=Next class=1 q=1>",
                     *engine.globalResources);
    }
    engine.firstPageButton = engine.buttonCount;
    OpenDocument(engine, "doc.txt", 0);
    ComposeFrame(engine);  // the fresh pass: pictures loaded, glyphs cached
    ComposeFrame(engine);

    const int64_t before = testing::heapAllocations.load();
    for (auto _ : state) {
        engine.pageFadeLevel = fadeLevel;
        engine.statusFadeLevel = fadeLevel;
        ComposeFrame(engine);
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        double(testing::heapAllocations.load() - before) / double(state.iterations()));
    const WordEntry& first = engine.wordBuffer[0];
    if (first.text == nullptr) state.SkipWithError("the page holds no words");
}

void BM_BareTextFrame(benchmark::State& state) {
    TextFrame(state, false);
}
void BM_ForcedLayoutFrame(benchmark::State& state) {
    TextFrame(state, true);
}

// The same bare frame while both fades run, as the frame composition's own benchmark has it.
void BM_BareTextFrameBothFades(benchmark::State& state) {
    TextFrame(state, false, 128);
}

BENCHMARK(BM_BareTextFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTextFrameBothFades)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
