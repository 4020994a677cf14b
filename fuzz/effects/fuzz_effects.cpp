// Arbitrary scroller, jumpy and slide-list texts and boxes through a few hundred frames.
// The input starts with 16 bytes of settings; the rest is cut at the first two 0xFF
// bytes into the scroller text, the jumpy text and the slide list. "p.bmp" is a real
// picture, every other name is missing.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/engine.h"
#include "archive/archive.h"
#include "platform/platform.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "render/slideshow.h"

namespace {

class MapSource final : public kel::EntrySource {
  public:
    std::map<std::string, std::string, std::less<>> entries;
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        const auto found = entries.find(name);
        if (found == entries.end()) return nullptr;
        const std::string& bytes = found->second;
        auto out = std::make_unique<uint8_t[]>(bytes.size() + extraBytes + 1);
        if (!bytes.empty()) std::memcpy(out.get(), bytes.data(), bytes.size());
        out[bytes.size()] = 0;
        size = bytes.size();
        return out;
    }
};

// A 24-bit BMP of 40 x 70 with a pattern.
std::string Picture() {
    constexpr int32_t w = 40, h = 70, stride = w * 3;
    std::string bmp(54 + stride * h, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    bmp[26] = 1;
    bmp[28] = 24;
    for (size_t i = 54; i < bmp.size(); ++i) bmp[i] = static_cast<char>(i * 7);
    return bmp;
}

kel::TextBuffer Text(const std::string& text) {
    auto buffer = std::make_unique<uint8_t[]>(text.size() + 1);
    if (!text.empty()) std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = 0;
    return buffer;
}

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
    static MapSource source;
    static std::unique_ptr<kel::Engine> engine;
    if (!engine) {
        source.entries["p.bmp"] = Picture();
        engine = std::make_unique<kel::Engine>(&platform, &source);
        engine->backBuffer = kel::CreateDibSurface(kel::kWindowWidth, kel::kWindowHeight);
        engine->backgroundSurface = kel::CreateDibSurface(kel::kWindowWidth, kel::kWindowHeight);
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

    s.text = Text(in.Until(0xFF));
    s.cursor = kel::TextOf(s.text);
    j.text = Text(in.Until(0xFF));
    j.cursor = kel::TextOf(j.text);
    const std::string list = in.Until(0xFF);
    show.text = Text(list);
    show.cursor = kel::TextOf(show.text);
    source.entries["i.txt"] = list;

    for (int frame = 0; frame < 200; ++frame) {
        platform.SetTick(platform.Tick() + 21);
        kel::DrawScroller(e);
        if (frame == 100) kel::LoadScrollerText(e, "i.txt");
        if (frame == 150) kel::LoadScrollerText(e, "missing.txt");
        kel::DrawJumpyText(e);
        kel::DrawSlideshow(e);
    }
    return 0;
}
