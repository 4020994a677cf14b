// A text frame whose page holds two columns of about 400 words and two floating
// pictures, laid out again by a forced pass as every frame is while global buttons
// exist, against the bare text frame whose page is only copied (steady, and while
// both fades run). Each reports the heap allocations per frame after the first layout.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "frame/layout.h"
#include "platform/platform.h"
#include "script/buttons.h"
#include "script/document.h"
#include "tests/support/allocations.h"
#include "tests/support/bench_frames.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

using WordList = std::array<const char*, 15>;

constexpr WordList kAsciiWords = {"party",  "invitation", "demo",    "music", "the",
                                  "scene",  "weekend",    "north",   "code",  "and",
                                  "pixels", "welcome",    "friends", "to",    "a"};
// The same letters twice: as Windows-1252 bytes, then as UTF-8.
constexpr WordList kWindows1252Words = {"Jyv\xe4skyl\xe4",
                                        "Gr\xfc\xdf"
                                        "e",
                                        "\xc4\xe4nekoski",
                                        "M\xfcller",
                                        "caf\xe9",
                                        "the",
                                        "sc\xe8ne",
                                        "Z\xfcrich",
                                        "K\xf6ln",
                                        "und",
                                        "pixels",
                                        "Stra\xdf"
                                        "e",
                                        "\x84"
                                        "friends\x93",
                                        "Bj\xf6rk",
                                        "\xe0"};
constexpr WordList kUtf8Words = {"Jyv\xc3\xa4skyl\xc3\xa4",
                                 "Gr\xc3\xbc\xc3\x9f"
                                 "e",
                                 "\xc3\x84\xc3\xa4nekoski",
                                 "M\xc3\xbcller",
                                 "caf\xc3\xa9",
                                 "the",
                                 "sc\xc3\xa8ne",
                                 "Z\xc3\xbcrich",
                                 "K\xc3\xb6ln",
                                 "und",
                                 "pixels",
                                 "Stra\xc3\x9f"
                                 "e",
                                 "\xe2\x80\x9e"
                                 "friends\xe2\x80\x9c",
                                 "Bj\xc3\xb6rk",
                                 "\xc3\xa0"};
// UTF-8 letters that no Windows-1252 byte has.
constexpr WordList kPolishWords = {
    "\xc5\x81\xc3\xb3"
    "d\xc5\xba",
    "Gda\xc5\x84sk",
    "Szcz\xc4\x99\xc5\x9b"
    "cie",
    "\xc5\xbb\xc3\xb3\xc5\x82w",
    "ma\xc5\x82y",
    "i",
    "\xc5\x9bwiat",
    "Wroc\xc5\x82"
    "aw",
    "g\xc4\x99\xc5\x9bl\xc4\x85",
    "oraz",
    "pi\xc4\x99kne",
    "\xc5\xbay\xc4\x87",
    "przyjaciele",
    "Krak\xc3\xb3w",
    "\xc4\x85"};

std::string Article(const WordList& words) {
    std::string text =
        "<ARTICLE cols=2 status=\"Bench page\"><IMAGE src=left.bmp x=0 y=0 align=1>"
        "<IMAGE src=right.bmp y=300 align=2>";
    for (int i = 0; i < 400; ++i) {
        text += words[(i * 7) % 15];
        text += (i % 60 == 59) ? "\r\n\r\n" : (i % 12 == 11 ? "\r\n" : " ");
    }
    return text;
}

// The article and its two pictures, served from memory.
testing::MemorySource BenchEntries(const WordList& words) {
    testing::MemorySource entries;
    entries.Put("doc.txt", Article(words));
    entries.Put("left.bmp", testing::SolidBmp(180, 140, 0x336699));
    entries.Put("right.bmp", testing::SolidBmp(160, 200, 0x993366));
    // Two frames of a face, 120 x 32 each.
    entries.Put("strip.bmp", testing::MakeBmp(240, 32, [](int32_t x, int32_t y) {
                    return x < 120 ? 0x203040u + uint32_t(y) : 0x605040u + uint32_t(y);
                }));
    return entries;
}

using testing::CopyingPlatform;

// One measured frame, kept out of line so an instruction counter (callgrind) can count
// exactly these frames: valgrind --tool=callgrind, then the inclusive cost of
// SteadyFrame divided by its calls.
[[gnu::noinline]] void SteadyFrame(Engine& engine, int32_t fadeLevel) {
    engine.pageFadeLevel = fadeLevel;
    engine.statusFadeLevel = fadeLevel;
    StepLayers(engine);
    ComposeFrame(engine);
}

enum class Global { None, Beside, OverPage };

void TextFrame(benchmark::State& state, Global global, int32_t fadeLevel = 256,
               const WordList& words = kAsciiWords, bool countdownOverPage = false) {
    CopyingPlatform platform;
    testing::MemorySource source = BenchEntries(words);
    Engine engine(&platform, &source);
    engine.pageArea.window = {100, 50, 1180, 974};
    engine.pageArea.page = {0, 0, 1080, 924};
    engine.statusArea = {100, 990, 1080, 24, 0, 0xFFFFFF};
    // Its closing words: they stand still.
    if (countdownOverPage) {
        engine.countdownArea.x = 300;
        engine.countdownArea.y = 200;
    }
    engine.pendingBackground =
        std::make_unique<Surface>(CreateDibSurface(kClientWidth, kClientHeight));
    BuildSurfaces(engine);
    engine.effectFlags = kEffectText;
    if (global == Global::Beside) {
        CreateButton(engine, "<BUTTON x=20 y=980 sizex=60 sizey=30 abs text=Next class=1 q=1>",
                     *engine.globalResources);
    }
    Button* face = nullptr;
    if (global == Global::OverPage) {
        CreateButton(engine,
                     "<BUTTON x=500 y=300 abs src=strip.bmp frames=2 fframe=1 lframe=2 class=0 "
                     "text=Face>",
                     *engine.globalResources);
        face = &engine.buttons[engine.buttonCount - 1];
    }
    engine.firstPageButton = engine.buttonCount;
    OpenDocument(engine, "doc.txt", 0);
    StepLayers(engine);
    ComposeFrame(engine);  // the fresh pass: pictures loaded, glyphs cached
    StepLayers(engine);
    ComposeFrame(engine);

    const int64_t before = testing::heapAllocations.load();
    for (auto _ : state) {
        // The face steps to its other frame, as an animated one does at each of its steps.
        if (face) face->currentFrame = 3 - face->currentFrame;
        SteadyFrame(engine, fadeLevel);
    }
    state.counters["allocs/frame"] = benchmark::Counter(
        double(testing::heapAllocations.load() - before) / double(state.iterations()));
    const WordEntry& first = engine.wordBuffer[0];
    if (first.text == nullptr) state.SkipWithError("the page holds no words");
}

void BM_BareTextFrame(benchmark::State& state) {
    TextFrame(state, Global::None);
}
void BM_ForcedLayoutFrame(benchmark::State& state) {
    TextFrame(state, Global::Beside);
}

// A global face lying over the page's words, drawn again at every frame: what it changes
// is its own rectangle and the words over it.
void BM_GlobalFaceOverPageFrame(benchmark::State& state) {
    TextFrame(state, Global::OverPage);
}

// The bare frame with the countdown's words standing over the page, as in an invitation
// without page borders: still, it should cost what the bare frame costs.
void BM_BareTextFrameCountdownOverPage(benchmark::State& state) {
    TextFrame(state, Global::None, 256, kAsciiWords, true);
}

// The same bare frame while both fades run, as the frame composition's own benchmark has it.
void BM_BareTextFrameBothFades(benchmark::State& state) {
    TextFrame(state, Global::None, 128);
}

// The forced pass over pages of other letters: Windows-1252 bytes, the very same letters
// in UTF-8, and UTF-8 letters that no Windows-1252 byte has.
void BM_ForcedLayoutFrameWindows1252(benchmark::State& state) {
    TextFrame(state, Global::Beside, 256, kWindows1252Words);
}
void BM_ForcedLayoutFrameUtf8(benchmark::State& state) {
    TextFrame(state, Global::Beside, 256, kUtf8Words);
}
void BM_ForcedLayoutFramePolishUtf8(benchmark::State& state) {
    TextFrame(state, Global::Beside, 256, kPolishWords);
}

// The forced layout pass alone (LayoutPage with forceRedraw), the work a frame does when
// the page must be laid out again; frames that change nothing no longer run it, so it is
// measured here by itself against the bare text frame.
void BM_ForcedLayoutPass(benchmark::State& state) {
    CopyingPlatform platform;
    testing::MemorySource source = BenchEntries(kAsciiWords);
    Engine engine(&platform, &source);
    engine.pageArea.window = {100, 50, 1180, 974};
    engine.pageArea.page = {0, 0, 1080, 924};
    engine.pendingBackground =
        std::make_unique<Surface>(CreateDibSurface(kClientWidth, kClientHeight));
    BuildSurfaces(engine);
    engine.effectFlags = kEffectText;
    SealGlobalButtons(engine);
    OpenDocument(engine, "doc.txt", 0);
    LayoutPage(engine, false);  // the fresh pass: pictures loaded, glyphs cached
    LayoutPage(engine, true);
    const int64_t before = testing::heapAllocations.load();
    for (auto _ : state) LayoutPage(engine, true);
    state.counters["allocs/pass"] = benchmark::Counter(
        double(testing::heapAllocations.load() - before) / double(state.iterations()));
    if (engine.wordBuffer[0].text == nullptr) state.SkipWithError("the page holds no words");
}

BENCHMARK(BM_BareTextFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTextFrameCountdownOverPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutFrameWindows1252)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutFrameUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutFramePolishUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GlobalFaceOverPageFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareTextFrameBothFades)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ForcedLayoutPass)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel

BENCHMARK_MAIN();
