// An Engine over a headless platform and a small archive written by the test.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/engine.h"
#include "archive/archive.h"
#include "platform/platform.h"

namespace kel::testing {

using Entries = std::vector<std::pair<std::string, std::string>>;

// A 24-bit BMP of one colour (0xRRGGBB), as bytes.
inline std::string SolidBmp(int32_t width, int32_t height, uint32_t rrggbb) {
    const int32_t rowBytes = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(rowBytes * height);
    std::string bmp(54 + dataSize, '\0');
    auto put32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<char>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, dataSize);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y) * rowBytes + x * 3;
            bmp[at] = static_cast<char>(rrggbb & 0xFF);
            bmp[at + 1] = static_cast<char>((rrggbb >> 8) & 0xFF);
            bmp[at + 2] = static_cast<char>((rrggbb >> 16) & 0xFF);
        }
    }
    return bmp;
}

class ScriptFixture {
  public:
    explicit ScriptFixture(const Entries& entries) {
        std::vector<ArchiveInput> inputs;
        for (const auto& [name, text] : entries) {
            inputs.push_back({name, std::vector<uint8_t>(text.begin(), text.end())});
        }
        auto bytes = BuildArchive(inputs);
        EXPECT_TRUE(bytes.has_value());
        static std::atomic<int> serial{0};
        path_ =
            std::filesystem::temp_directory_path() /
            ("kel-script-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".dat");
        {
            std::ofstream out(path_, std::ios::binary);
            if (bytes) out.write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
        }
        source_ = OpenArchiveSource(path_.string());
        EXPECT_NE(source_, nullptr);
        engine_ = std::make_unique<Engine>(&platform_, source_.get());
    }
    ~ScriptFixture() {
        engine_.reset();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

    Engine& engine() { return *engine_; }
    HeadlessPlatform& platform() { return platform_; }

  private:
    HeadlessPlatform platform_;
    std::filesystem::path path_;
    std::unique_ptr<ArchiveSource> source_;
    std::unique_ptr<Engine> engine_;
};

}  // namespace kel::testing
