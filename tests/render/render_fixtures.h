// Fixtures the render tests make for themselves: encoded pictures and data files.
#pragma once

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "tests/support/entries.h"

namespace kel::fixtures {

// Straight-alpha pixel 0xAARRGGBB for (x, y).
using PixelFn = std::function<uint32_t(int, int)>;

// The encoder writes into a fixed 8 MiB buffer that the stream only borrows, so the picture must
// encode to less than that. A failed encode gives an empty vector.
inline std::vector<uint8_t> Png(int w, int h, const PixelFn& pixel) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y) {
        // The pitch counts bytes, so the row offset is added before the cast to 32-bit pixels.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    std::vector<uint8_t> buffer(size_t{8} << 20);
    SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    // The 0 leaves the stream open after saving, because its position is the encoded length read
    // on the next line.
    const bool ok = IMG_SavePNG_RW(s, rw, 0) == 0;
    buffer.resize(ok ? static_cast<size_t>(SDL_RWtell(rw)) : 0);
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return buffer;
}

// A data file in the build folder holding `inputs`, removed with the object.
class TempArchive {
  public:
    // Must be built while a test is running: the file name comes from the current test, and
    // current_test_info() is null outside one.
    explicit TempArchive(const std::vector<ArchiveInput>& inputs) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(KEL_BINARY_DIR) /
                (std::string("render_") + info->test_suite_name() + "_" + info->name() + ".dat");
        testing::WriteDataFile(path_, inputs);
        source_ = OpenArchiveSource(path_.string());
    }
    ~TempArchive() { std::filesystem::remove(path_); }
    // The archive keeps ownership, so the pointer is good only while this object lives.
    ArchiveSource* source() const { return source_.get(); }

  private:
    std::filesystem::path path_;
    std::unique_ptr<ArchiveSource> source_;
};

// Stores the characters without a terminating null.
inline ArchiveInput Text(const std::string& name, const std::string& text) {
    return {name, std::vector<uint8_t>(text.begin(), text.end()), Packing::kAuto};
}

}  // namespace kel::fixtures
