// An Engine over a headless platform and entries held in memory, with the pictures
// the effect tests need written as BMP files by the tests themselves.
#pragma once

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

namespace kel::testing {

class MemorySource final : public EntrySource {
  public:
    void Put(const std::string& name, std::string bytes) { entries_[name] = std::move(bytes); }
    void Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        entries_[name] = std::string(bytes.begin(), bytes.end());
    }
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        const auto found = entries_.find(std::string(name));
        if (found == entries_.end()) return nullptr;
        const std::string& bytes = found->second;
        auto buffer = std::make_unique<uint8_t[]>(bytes.size() + extraBytes + 1);
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        buffer[bytes.size()] = 0;
        size = bytes.size();
        return buffer;
    }

  private:
    std::map<std::string, std::string> entries_;
};

// A 24-bit bottom-up BMP whose pixel (x, y) has the RGB colourAt(x, y).
template <typename ColourAt>
std::vector<uint8_t> MakeBmp(int32_t width, int32_t height, ColourAt colourAt) {
    const int32_t stride = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(stride * height);
    std::vector<uint8_t> out(54 + dataSize, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    out[26] = 1;
    out[28] = 24;
    put32(34, dataSize);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = out.data() + 54 + static_cast<size_t>(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t rgb = colourAt(x, y);
            row[x * 3 + 0] = static_cast<uint8_t>(rgb);
            row[x * 3 + 1] = static_cast<uint8_t>(rgb >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(rgb >> 16);
        }
    }
    return out;
}

inline std::vector<uint8_t> SolidBmp(int32_t width, int32_t height, uint32_t rgb) {
    return MakeBmp(width, height, [rgb](int32_t, int32_t) { return rgb; });
}

// The engine and its services, fresh for each test. The back buffer and the
// background are full-window surfaces, as the composition builds them.
class EffectsFixture {
  public:
    EffectsFixture() {
        engine = std::make_unique<Engine>(&platform, &source);
        engine->backBuffer = CreateDibSurface(kWindowWidth, kWindowHeight);
        platform.SetTick(kStartTick);
    }

    void SetTick(uint32_t tick) { platform.SetTick(tick); }
    uint32_t Tick() { return platform.Tick(); }

    // Text as an entry source hands it out: the bytes and one terminating zero.
    static TextBuffer Text(std::string_view text) {
        auto buffer = std::make_unique<uint8_t[]>(text.size() + 1);
        std::memcpy(buffer.get(), text.data(), text.size());
        buffer[text.size()] = 0;
        return buffer;
    }

    static constexpr uint32_t kStartTick = 100000;

    HeadlessPlatform platform;
    MemorySource source;
    std::unique_ptr<Engine> engine;
};

inline uint32_t Rgb(uint32_t pixel) {
    return pixel & 0x00FFFFFFu;
}

}  // namespace kel::testing
