// Small presentations written by the tests: a background picture of one colour, so one
// pixel of a frame tells which version of the files the engine read.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "platform/platform.h"

namespace kel::testing {

namespace fs = std::filesystem;

using Files = std::vector<std::pair<std::string, std::string>>;

// A 24-bit BMP of one colour (0xRRGGBB).
inline std::string SolidBmp(int32_t side, uint32_t rrggbb) {
    const int32_t rowBytes = (side * 3 + 3) & ~3;
    const uint32_t dataSize = uint32_t(rowBytes * side);
    std::string bmp(54 + dataSize, '\0');
    auto put32 = [&bmp](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + size_t(i)] = char(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, 54 + dataSize);
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(side));
    put32(22, uint32_t(side));
    bmp[26] = 1;
    bmp[28] = 24;
    put32(34, dataSize);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const size_t at = 54 + size_t(y) * size_t(rowBytes) + size_t(x) * 3;
            bmp[at] = char(rrggbb & 0xFF);
            bmp[at + 1] = char((rrggbb >> 8) & 0xFF);
            bmp[at + 2] = char((rrggbb >> 16) & 0xFF);
        }
    }
    return bmp;
}

// Text on the page, the background picture named by the configuration around it.
inline std::string Config(const std::string& background) {
    return "<SETPAGEBORDERS left=200 top=200 right=1000 bottom=800>\r\n"
           "<BACKGROUND src=" +
           background + ">\r\n<SETENGINE text>\r\n";
}

inline constexpr uint32_t kRed = 0xFF0000;
inline constexpr uint32_t kBlue = 0x0000FF;
inline constexpr uint32_t kGreen = 0x00FF00;

// A presentation whose background is red.bmp; blue.bmp and green.bmp lie beside it.
inline Files SamplePresentation() {
    return {{"config.txt", Config("red.bmp")},
            {"kel.txt", "Welcome\r\n"},
            {"red.bmp", SolidBmp(64, kRed)},
            {"blue.bmp", SolidBmp(64, kBlue)},
            {"green.bmp", SolidBmp(64, kGreen)}};
}

class TempFolder {
  public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "kel-product-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Written aside and renamed, as editors and kelpack replace files.
inline void ReplaceFile(const fs::path& path, const std::string& bytes) {
    const fs::path aside = path.string() + ".new";
    WriteFile(aside, bytes);
    fs::rename(aside, path);
}

inline void WriteFolder(const fs::path& folder, const Files& files) {
    for (const auto& [name, bytes] : files) WriteFile(folder / name, bytes);
}

inline std::string ArchiveBytes(const Files& files) {
    std::vector<ArchiveInput> inputs;
    for (const auto& [name, bytes] : files) {
        inputs.push_back({name, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    }
    const std::optional<std::vector<uint8_t>> image = BuildArchive(inputs);
    EXPECT_TRUE(image.has_value());
    return image ? std::string(image->begin(), image->end()) : std::string();
}

inline constexpr uint32_t kNothingShown = 0xFFFFFFFFu;
// Inside the background picture, below the countdown's line at the window's corner.
inline constexpr int32_t kProbeX = 40;
inline constexpr int32_t kProbeY = 50;
inline constexpr int32_t kFrameMs = 21;
// An author sees a change within a second.
inline constexpr int32_t kSecondOfFrames = 1000 / kFrameMs;

// Records the background colour each frame showed; runs a test's edits as chosen frames end.
class ProbePlatform : public HeadlessPlatform {
  public:
    using HeadlessPlatform::HeadlessPlatform;

    void WaitForFrame(uint32_t dueTick) override {
        // What the screen shows as the frame ends; a frame that changed nothing presents
        // nothing and shows the one before.
        if (!Screen().empty()) {
            if (corner.size() < size_t(Frame())) corner.resize(size_t(Frame()), kNothingShown);
            corner[size_t(Frame()) - 1] = Screen()[kProbeY * kClientWidth + kProbeX] & 0xFFFFFF;
        }
        if (const auto edit = atFrameEnd.find(Frame()); edit != atFrameEnd.end()) edit->second();
        HeadlessPlatform::WaitForFrame(dueTick);
    }

    // The colour frame n (from 1) showed.
    uint32_t Shown(int32_t n) const {
        return size_t(n) <= corner.size() ? corner[size_t(n) - 1] : kNothingShown;
    }
    // The first frame from which every frame to the end showed `colour`; 0 if none.
    int32_t ShowsFrom(uint32_t colour) const {
        int32_t from = 0;
        for (int32_t n = int32_t(corner.size()); n >= 1 && Shown(n) == colour; --n) from = n;
        return from;
    }

    std::map<int32_t, std::function<void()>> atFrameEnd;
    std::vector<uint32_t> corner;
};

// The restart command (Ctrl+R) delivered before frame `frame` runs.
inline ScriptedEvent Restart(int32_t frame) {
    ScriptedEvent e;
    e.frame = frame;
    e.event.kind = EventKind::Command;
    e.event.command = kCommandRestart;
    return e;
}

}  // namespace kel::testing
