// A document on a small page, laid out with the real interpreter and fonts but a
// monospace stand-in for their widths, so positions are easy to state: font 0 is
// 10 pixels a character and 20 high, font 1 is 20 a character and 30 high.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../script/fixture.h"
#include "engine/engine.h"
#include "frame/layout.h"
#include "gfx/surface.h"
#include "gfx/text.h"
#include "script/document.h"

namespace kel::testing {

struct DrawnWord {
    int32_t x = 0;
    int32_t y = 0;
    std::string text;
    uint32_t colour = 0;
    int32_t font = 0;
};

class PageFixture {
  public:
    PageFixture(const std::string& text, int32_t width, int32_t height, Entries entries = {})
        : script_(WithPicture(std::move(entries))) {
        Engine& e = engine();
        e.pageArea.window = {0, 0, width, height};
        e.pageArea.page = {0, 0, width, height};
        e.pageSurface = CreateDibSurface(width, height);
        AddFont(e.fonts, "", "DejaVu Sans", 30);
        auto buffer = std::make_unique<uint8_t[]>(text.size() + 1);
        std::memcpy(buffer.get(), text.data(), text.size());
        buffer[text.size()] = 0;
        EXPECT_TRUE(PushDocument(e, "doc.txt", std::move(buffer), 0));
        current_ = this;
    }
    ~PageFixture() { current_ = nullptr; }

    Engine& engine() { return script_.engine(); }
    HeadlessPlatform& platform() { return script_.platform(); }
    Document& document() { return *CurrentDocument(engine()); }
    const char* text() { return TextOf(document().text); }

    // One pass; the words it drew replace those of the previous pass. With
    // `realWidths` the fonts' own measures are used instead of the stand-in.
    const char* Layout(bool force = false, bool realWidths = false) {
        drawn.clear();
        return LayoutPage(engine(), force, realWidths ? kRealServices : kServices);
    }

    const DrawnWord* Find(const std::string& word) const {
        for (const auto& d : drawn) {
            if (d.text == word || d.text == word + " ") return &d;
        }
        return nullptr;
    }

    std::vector<DrawnWord> drawn;

  private:
    static Entries WithPicture(Entries entries) {
        entries.push_back({"pic.bmp", SolidBmp(100, 80, 0x336699)});
        return entries;
    }

    int32_t FontIndex() {
        const Engine& e = engine();
        const Font* font = CurrentFont(e.pageSurface);
        for (int32_t i = 0; i < 2; ++i) {
            if (e.fonts.slots[i].font && e.fonts.slots[i].font.get() == font) return i;
        }
        return 0;
    }

    static WordSize Measure(Engine&, const char*, int32_t length) {
        const int32_t font = current_->FontIndex();
        return {length * (10 + 10 * font), 20 + 10 * font};
    }
    static void Draw(Engine& engine, int32_t x, int32_t y, const char* text, int32_t length) {
        current_->drawn.push_back({x, y, std::string(text, static_cast<size_t>(length)),
                                   engine.pageSurface.textColour, current_->FontIndex()});
    }
    static void Select(Engine& engine, int32_t number, StyleRecord record) {
        DefaultLayoutServices().selectFont(engine, number, record);
    }
    static void RunTag(Engine& engine, const char* tag, int32_t placed, int32_t& pending) {
        DefaultLayoutServices().runTag(engine, tag, placed, pending);
    }

    static WordSize RealMeasure(Engine& engine, const char* text, int32_t length) {
        return DefaultLayoutServices().measure(engine, text, length);
    }

    static constexpr LayoutServices kServices{Measure, Draw, Select, RunTag};
    static constexpr LayoutServices kRealServices{RealMeasure, Draw, Select, RunTag};
    static inline PageFixture* current_ = nullptr;  // the fake's way back from Engine&

    ScriptFixture script_;
};

}  // namespace kel::testing
