// Arbitrary scroller, jumpy and slide-list texts and boxes through a few hundred frames.
// The input starts with 16 bytes of settings; the rest is cut at the first two 0xFF
// bytes into the scroller text, the jumpy text and the slide list. "p.bmp" is a real
// picture, every other name is missing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "platform/platform.h"
#include "platform/worker.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "render/slideshow.h"
#include "tests/support/entries.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    int16_t Short() {
        uint16_t v = 0;
        for (int i = 0; i < 2; ++i)
            v = static_cast<uint16_t>(v << 8 | (at < size ? data[at++] : 0));
        return static_cast<int16_t>(v);
    }
    // A box side from -20 to 259: small enough for fast frames, negative sometimes.
    int32_t Side() { return static_cast<int32_t>(static_cast<uint16_t>(Short()) % 280) - 20; }
    std::string Until(uint8_t separator) {
        std::string out;
        while (at < size && data[at] != separator) out.push_back(static_cast<char>(data[at++]));
        if (at < size) ++at;
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    Reader in{data, size};
    // One engine for the whole run keeps the fonts it made; the effect state is fresh
    // for every input.
    static kel::HeadlessPlatform platform;
    static kel::testing::MemorySource source;
    static std::unique_ptr<kel::Engine> engine;
    if (!engine) {
        // 40 x 70 with a pattern.
        source.Put("p.bmp", kel::testing::MakeBmp(40, 70, [](int32_t x, int32_t y) {
                       return static_cast<uint32_t>(x * 0x070503 + y * 0x0B0D11);
                   }));
        engine = std::make_unique<kel::Engine>(&platform, &source);
        engine->backBuffer = kel::CreateDibSurface(kel::kClientWidth, kel::kClientHeight);
        engine->backgroundSurface = kel::CreateDibSurface(kel::kClientWidth, kel::kClientHeight);
        auto& pixels = engine->backgroundSurface.pixels;
        for (size_t i = 0; i < pixels.size(); ++i) {
            pixels[i] = (i % 97) == 0 ? 0xFF808080u : 0xFF000000u;
        }
    }
    kel::Engine& e = *engine;
    e.scroller = kel::ScrollerState{};
    e.jumpy = kel::JumpyState{};
    e.slideshow = kel::SlideshowState{};
    e.letterTable.fill(kel::JumpyLetter{});

    kel::ScrollerState& s = e.scroller;
    s.x = in.Short();
    s.y = in.Short();
    s.textBox = {0, 0, in.Side(), in.Side()};
    s.lineHeight = static_cast<int16_t>(in.Short() % 200);
    s.speed = static_cast<int16_t>(in.Short() % 64);
    kel::JumpyState& j = e.jumpy;
    j.x = in.Short();
    j.y = in.Short();
    j.sizex = in.Side();
    j.sizey = in.Side();
    j.speed = in.Short();
    j.charwidth = in.Short();
    j.gforce = in.Short();
    j.gforcex = in.Short();
    j.colour = 0xFFFFFF;
    kel::SlideshowState& show = e.slideshow;
    show.x = in.Short();
    show.y = in.Short();
    show.sizex = in.Side();
    show.sizey = in.Side();
    show.delay = in.Short();
    show.repeat = show.delay & 1;
    show.deleteBackground = show.delay & 2;
    show.colour = 0x123456;
    show.lastChange = static_cast<int32_t>(platform.Tick()) - show.delay;

    // The scroller's text as UTF-8 whenever the bytes are, the jumpy text always:
    // malformed sequences then fly as letters that show nothing.
    const std::string scrolled = in.Until(0xFF);
    s.text = kel::testing::MakeText(scrolled);
    s.cursor = kel::TextOf(s.text);
    s.encoding = kel::DetectEncoding(scrolled.data(), scrolled.size());
    j.text = kel::testing::MakeText(in.Until(0xFF));
    j.cursor = kel::TextOf(j.text);
    j.encoding = kel::TextEncoding::Utf8;
    const std::string list = in.Until(0xFF);
    show.text = kel::testing::MakeText(list);
    show.cursor = kel::TextOf(show.text);
    source.Put("i.txt", list);

    // The slides are decoded ahead on a thread or in slices, waited for or not; the work
    // is this input's alone and ends with it.
    kel::BackgroundWork work(show.delay & 4 ? kel::WorkMode::Slices : kel::WorkMode::Thread,
                             (show.delay & 8) != 0);
    e.work = &work;
    for (int frame = 0; frame < 200; ++frame) {
        platform.SetTick(platform.Tick() + 21);
        kel::StepScroller(e);
        kel::DrawScroller(e);
        if (frame == 100) kel::LoadScrollerText(e, "i.txt");
        if (frame == 150) kel::LoadScrollerText(e, "missing.txt");
        kel::StepJumpyText(e);
        kel::DrawJumpyText(e);
        kel::DrawSlideshow(e);
        work.RunSlices(std::chrono::microseconds(200));
    }
    // Nothing of this input outlives it: the decode ahead is taken back, the work stopped.
    e.slideshow = kel::SlideshowState{};
    e.scroller = kel::ScrollerState{};
    e.jumpy = kel::JumpyState{};
    e.work = nullptr;
    return 0;
}
