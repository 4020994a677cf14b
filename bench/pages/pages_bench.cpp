// A text frame whose page holds two columns of about 400 words and two floating
// pictures, laid out again by a forced pass as every frame is while global buttons
// exist, against the bare text frame whose page is only copied (steady, and while
// both fades run). Each reports the heap allocations per frame after the first layout.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "platform/platform.h"
#include "script/buttons.h"
#include "script/document.h"

namespace {
std::atomic<int64_t> allocations{0};
}  // namespace

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}

namespace kel {
namespace {

std::string SolidBmp(int32_t width, int32_t height, uint32_t rrggbb) {
    const int32_t rowBytes = (width * 3 + 3) & ~3;
    std::string bmp(54 + size_t(rowBytes) * height, '\0');
    auto put32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    for (size_t at = 54; at + 2 < bmp.size(); at += 3) {
        bmp[at] = static_cast<char>(rrggbb & 0xFF);
        bmp[at + 1] = static_cast<char>(rrggbb >> 8 & 0xFF);
        bmp[at + 2] = static_cast<char>(rrggbb >> 16 & 0xFF);
    }
    return bmp;
}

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

class BenchSource final : public EntrySource {
  public:
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        const std::string& bytes = name == "doc.txt"     ? doc_
                                   : name == "left.bmp"  ? left_
                                   : name == "right.bmp" ? right_
                                                         : empty_;
        if (bytes.empty()) return nullptr;
        auto out = std::make_unique<uint8_t[]>(bytes.size() + extraBytes);
        std::memcpy(out.get(), bytes.data(), bytes.size());
        if (extraBytes) out[bytes.size()] = 0;
        size = bytes.size();
        return out;
    }

  private:
    std::string doc_ = Article();
    std::string left_ = SolidBmp(180, 140, 0x336699);
    std::string right_ = SolidBmp(160, 200, 0x993366);
    std::string empty_;
};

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
    BenchSource source;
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

    const int64_t before = allocations.load();
    for (auto _ : state) {
        engine.pageFadeLevel = fadeLevel;
        engine.statusFadeLevel = fadeLevel;
        ComposeFrame(engine);
    }
    state.counters["allocs/frame"] =
        benchmark::Counter(double(allocations.load() - before) / double(state.iterations()));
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
