// What tests, benchmarks and fuzz targets make for an Engine: entries served from
// memory or written into a data file, BMP pictures and script texts. Header only; no
// test framework needed.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "engine/engine.h"

namespace kel::testing {

// Entries held in memory, handed out as the archive does: a fresh buffer per load,
// zeroed past the bytes (the extra bytes and one more, so a text always ends).
class MemorySource final : public EntrySource {
  public:
    void Put(std::string_view name, std::string_view bytes) {
        entries_[std::string(name)] = std::string(bytes);
    }
    void Put(std::string_view name, const std::vector<uint8_t>& bytes) {
        entries_[std::string(name)] = std::string(bytes.begin(), bytes.end());
    }
    std::unique_ptr<uint8_t[]> Load(std::string_view name, size_t& size,
                                    size_t extraBytes) const override {
        const auto found = entries_.find(name);
        if (found == entries_.end()) return nullptr;
        const std::string& bytes = found->second;
        auto buffer = std::make_unique<uint8_t[]>(bytes.size() + extraBytes + 1);
        std::memcpy(buffer.get(), bytes.data(), bytes.size());
        size = bytes.size();
        return buffer;
    }

  private:
    std::map<std::string, std::string, std::less<>> entries_;
};

// Every name loads the same bytes, which it does not own: for fuzz targets, where any
// entry a script names should be there.
class EchoSource final : public EntrySource {
  public:
    EchoSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    std::unique_ptr<uint8_t[]> Load(std::string_view, size_t& size,
                                    size_t extraBytes) const override {
        auto bytes = std::make_unique<uint8_t[]>(size_ + extraBytes);
        if (size_) std::memcpy(bytes.get(), data_, size_);
        if (extraBytes) bytes[size_] = 0;
        size = size_;
        return bytes;
    }

  private:
    const uint8_t* data_;
    size_t size_;
};

// A 24-bit bottom-up BMP whose pixel (x, y) has the RGB colourAt(x, y), as file bytes.
template <typename ColourAt>
std::string MakeBmp(int32_t width, int32_t height, ColourAt colourAt) {
    const int32_t stride = (width * 3 + 3) & ~3;
    const uint32_t dataSize = static_cast<uint32_t>(stride * height);
    std::string out(54 + dataSize, '\0');
    const auto put32 = [&out](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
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
        char* row = out.data() + 54 + static_cast<size_t>(height - 1 - y) * stride;
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t rgb = colourAt(x, y);
            row[x * 3 + 0] = static_cast<char>(rgb);
            row[x * 3 + 1] = static_cast<char>(rgb >> 8);
            row[x * 3 + 2] = static_cast<char>(rgb >> 16);
        }
    }
    return out;
}

// An uncompressed RGB TIFF, little-endian, whose pixel (x, y) has the RGB colourAt(x, y):
// the 8-byte header, the pixels in one strip, then the directory of nine entries (so a
// 2 x 2 picture has its directory at 20, entry k at 22 + 12 k).
template <typename ColourAt>
std::string MakeTiff(int32_t width, int32_t height, ColourAt colourAt) {
    const uint32_t pixelBytes = static_cast<uint32_t>(width * height * 3);
    std::string out;
    const auto put16 = [&out](uint32_t v) {
        out += static_cast<char>(v);
        out += static_cast<char>(v >> 8);
    };
    const auto put32 = [&put16](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    out += "II";
    put16(42);
    put32(8 + pixelBytes);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t rgb = colourAt(x, y);
            out += static_cast<char>(rgb >> 16);
            out += static_cast<char>(rgb >> 8);
            out += static_cast<char>(rgb);
        }
    }
    const struct {
        uint16_t tag, type;
        uint32_t value;
    } entries[] = {{256, 3, static_cast<uint32_t>(width)},
                   {257, 3, static_cast<uint32_t>(height)},
                   {258, 3, 8},
                   {259, 3, 1},
                   {262, 3, 2},
                   {273, 4, 8},
                   {277, 3, 3},
                   {278, 3, static_cast<uint32_t>(height)},
                   {279, 4, pixelBytes}};
    put16(9);
    for (const auto& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(1);
        if (e.type == 3) {
            put16(e.value);
            put16(0);
        } else {
            put32(e.value);
        }
    }
    put32(0);  // no next directory
    return out;
}

// A BMP of one colour, 0xRRGGBB.
inline std::string SolidBmp(int32_t width, int32_t height, uint32_t rgb) {
    return MakeBmp(width, height, [rgb](int32_t, int32_t) { return rgb; });
}

// Archive inputs from (name, bytes) pairs, each packed as the archive decides.
inline std::vector<ArchiveInput> InputsOf(
    const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ArchiveInput> inputs;
    for (const auto& [name, bytes] : entries) {
        inputs.push_back({name, std::vector<uint8_t>(bytes.begin(), bytes.end()), Packing::kAuto});
    }
    return inputs;
}

// Writes the data file holding `inputs` to `path`; false when it cannot be built or written.
inline bool WriteDataFile(const std::filesystem::path& path,
                          const std::vector<ArchiveInput>& inputs) {
    const auto bytes = BuildArchive(inputs);
    if (!bytes) return false;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes->data()),
              static_cast<std::streamsize>(bytes->size()));
    return static_cast<bool>(out);
}

// Text as an entry source hands it out: the bytes and a terminating zero.
inline TextBuffer MakeText(std::string_view text) {
    auto buffer = std::make_unique<uint8_t[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size());
    return buffer;
}

}  // namespace kel::testing
