/*
 * Checks the picture path from bytes to drawn pixels. Helpers make files of known content with
 * SDL, a small GIF writer, a TIFF maker or ImageMagick, and damage them at chosen offsets; the
 * decoder is then run on whole bytes, through a reader, or in slices with the deadline already
 * past, and the three must agree. ImageFixture puts such files into an archive and draws them
 * through an Engine, following which ResourceTable slot holds a picture, how tables share one
 * decode, and when its memory is given back.
 */
#include "render/image.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "frame/compose.h"
#include "frame/layout.h"
#include "script/document.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

// Straight-alpha RGBA pixel 0xAARRGGBB as SDL's ARGB8888 holds it.
using PixelFn = std::function<uint32_t(int, int)>;

// The caller owns the surface; Encode below takes it over and frees it.
SDL_Surface* MakeSdlSurface(int w, int h, const PixelFn& pixel) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y) {
        // Rows are found by the pitch, which is in bytes and may be larger than w * 4.
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    return s;
}

// Writes the surface in the named format and frees it, whatever the outcome. A failed save or an
// unknown format gives an empty vector, which tests check for before they decode.
std::vector<uint8_t> Encode(SDL_Surface* s, const char* format) {
    // The memory stream cannot grow, so a file has to fit into this 1 MiB.
    std::vector<uint8_t> buffer(1 << 20);
    SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    int ok = -1;
    if (std::string(format) == "png") ok = IMG_SavePNG_RW(s, rw, 0);
    if (std::string(format) == "jpg") ok = IMG_SaveJPG_RW(s, rw, 0, 100);
    if (std::string(format) == "bmp") {
        // Converted to three bytes a pixel first, so the BMP carries no alpha.
        SDL_Surface* rgb = SDL_ConvertSurfaceFormat(s, SDL_PIXELFORMAT_RGB24, 0);
        ok = SDL_SaveBMP_RW(rgb, rw, 0);
        SDL_FreeSurface(rgb);
    }
    // The stream's position is the file's length. It must be read before the stream is closed,
    // which is why the save calls above pass 0 and leave it open.
    buffer.resize(ok == 0 ? static_cast<size_t>(SDL_RWtell(rw)) : 0);
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return buffer;
}

std::vector<uint8_t> Png(int w, int h, const PixelFn& pixel) {
    return Encode(MakeSdlSurface(w, h, pixel), "png");
}

// A 3 x 1 GIF: red, a transparent pixel (its palette colour is green), blue.
std::vector<uint8_t> TinyGif() {
    return {'G', 'I', 'F', '8', '9', 'a', 3, 0, 1, 0, 0x81, 0, 0,
            // palette of four: red, green, blue, white
            0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
            // graphic control: index 1 transparent
            0x21, 0xF9, 4, 0x01, 0, 0, 1, 0,
            // image descriptor 3 x 1 at (0, 0), no local palette
            0x2C, 0, 0, 0, 0, 3, 0, 1, 0, 0,
            // LZW, minimum code size 2: clear, 0, 1, 2 in 3-bit codes, then end in 4 bits
            2, 2, 0x44, 0x54, 0, 0x3B};
}

uint32_t Opaque(uint32_t rgb) {
    return 0xFF000000u | rgb;
}

// A full LZW encoder (growing codes, a reset when the table is full), so the decoder
// meets real streams.
std::vector<uint8_t> LzwData(const std::vector<uint8_t>& indices, int minCodeSize) {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    int count = 0, codeSize = minCodeSize + 1;
    const int clear = 1 << minCodeSize;
    int next = clear + 2;
    // Packs codes from the lowest bit up. Fewer than 8 bits wait between calls and a code has at
    // most 12, so the 32-bit store does not overflow.
    auto emit = [&](int code) {
        bits |= uint32_t(code) << count;
        count += codeSize;
        while (count >= 8) {
            bytes.push_back(uint8_t(bits));
            bits >>= 8;
            count -= 8;
        }
    };
    // Maps a known run and the index that follows it to the code of the longer run.
    std::map<std::pair<int, int>, int> table;
    emit(clear);
    int run = -1;
    for (uint8_t c : indices) {
        if (run < 0) {
            run = c;
            continue;
        }
        // As long as the run plus the next index is known, nothing is written; the run just grows.
        const auto found = table.find({run, c});
        if (found != table.end()) {
            run = found->second;
            continue;
        }
        emit(run);
        if (next < 4096) {
            table[{run, c}] = next++;
            // The width grows one entry late because a decoder adds each entry one code behind the
            // encoder. With 3-bit codes the entries 6, 7 and 8 are added, and once `next` is 9,
            // which is 8 + 1, codes take 4 bits. At 12 bits the width stays.
            if (next == (1 << codeSize) + 1 && codeSize < 12) ++codeSize;
        } else {
            // All 4096 codes are taken. The clear code still goes out at the old width; after it
            // both sides start again with an empty table and short codes.
            emit(clear);
            table.clear();
            codeSize = minCodeSize + 1;
            next = clear + 2;
        }
        // The index that broke the run starts the next one, after a reset too.
        run = c;
    }
    if (run >= 0) emit(run);
    emit(clear + 1);
    // The last bits are padded with zeros to a whole byte.
    if (count > 0) bytes.push_back(uint8_t(bits));
    // In sub-blocks of at most 255 bytes.
    std::vector<uint8_t> blocks = {uint8_t(minCodeSize)};
    for (size_t i = 0; i < bytes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, bytes.size() - i);
        blocks.push_back(uint8_t(n));
        blocks.insert(blocks.end(), bytes.begin() + i, bytes.begin() + i + n);
    }
    // A block of length 0 ends the data.
    blocks.push_back(0);
    return blocks;
}

// What MakeGif writes: the frame's place and size on the screen, and one palette index a pixel, w
// * h of them. The frame may lie partly or wholly past the screen's edge.
struct GifFrame {
    int left = 0, top = 0, w = 0, h = 0;
    bool interlaced = false;
    bool localPalette = false;
    // -1 means that no index is transparent, and no control block is written.
    int transparent = -1;
    std::vector<uint8_t> indices;  // rows top-down
};

std::vector<uint8_t> MakeGif(int screenW, int screenH, const std::vector<uint32_t>& palette,
                             const GifFrame& f) {
    // The smallest number of bits that can hold the palette, and at least 1, since a GIF stores
    // table sizes as powers of two. Five colours take 3 bits and a table of 8.
    int bitsPer = 1;
    while ((1 << bitsPer) < int(palette.size())) ++bitsPer;
    auto le16 = [](std::vector<uint8_t>& v, int x) {
        v.push_back(uint8_t(x));
        v.push_back(uint8_t(x >> 8));
    };
    auto colours = [&](std::vector<uint8_t>& v) {
        for (int i = 0; i < (1 << bitsPer); ++i) {
            // Entries past the given palette are filled with black, because the table has to be
            // written at its full size.
            const uint32_t c = i < int(palette.size()) ? palette[i] : 0;
            v.insert(v.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c)});
        }
    };
    std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
    le16(g, screenW);
    le16(g, screenH);
    // The top bit announces a global table and the low three bits hold its bit count less one. A
    // frame with its own palette writes neither here and says the same in its descriptor.
    g.push_back(f.localPalette ? 0 : uint8_t(0x80 | (bitsPer - 1)));
    g.insert(g.end(), {0, 0});
    if (!f.localPalette) colours(g);
    if (f.transparent >= 0) g.insert(g.end(), {0x21, 0xF9, 4, 1, 0, 0, uint8_t(f.transparent), 0});
    g.push_back(0x2C);
    le16(g, f.left);
    le16(g, f.top);
    le16(g, f.w);
    le16(g, f.h);
    g.push_back(uint8_t((f.localPalette ? 0x80 | (bitsPer - 1) : 0) | (f.interlaced ? 0x40 : 0)));
    if (f.localPalette) colours(g);
    std::vector<uint8_t> stored;  // interlaced files store rows pass by pass
    if (f.interlaced) {
        // First row and step of the four passes. For 8 rows the stored order is 0, 4, 2, 6, 1, 3,
        // 5, 7.
        const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int p = 0; p < 4; ++p) {
            for (int y = start[p]; y < f.h; y += step[p]) {
                stored.insert(stored.end(), f.indices.begin() + y * f.w,
                              f.indices.begin() + (y + 1) * f.w);
            }
        }
    } else {
        stored = f.indices;
    }
    // GIF asks for a minimum code size of 2 even when two colours need just one bit.
    const auto data = LzwData(stored, std::max(2, bitsPer));
    g.insert(g.end(), data.begin(), data.end());
    g.push_back(0x3B);
    return g;
}

// Our own GIF reader against pictures whose every pixel is known.
// A reader over the first `available` of `bytes`, noting the largest piece asked for.
PictureReader ReaderOver(const std::vector<uint8_t>& bytes, size_t available = SIZE_MAX,
                         size_t* largestRequest = nullptr) {
    // Shared, because a copy of the returned function object must go on where the other stopped
    // rather than start again.
    auto position = std::make_shared<size_t>(0);
    const size_t end = std::min(available, bytes.size());
    // The bytes are held by reference and must outlive the reader. A smaller `available` plays a
    // file that ends early: reads come back short and then give 0.
    return [&bytes, position, end, largestRequest](uint8_t* out, size_t count) {
        // Notes what was asked for, not what was given, so a request for the whole file shows even
        // near its end.
        if (largestRequest) *largestRequest = std::max(*largestRequest, count);
        const size_t n = std::min(count, end - *position);
        if (n > 0) std::memcpy(out, bytes.data() + *position, n);
        *position += n;
        return n;
    };
}

std::vector<uint8_t> ToBytes(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(DecodePicture, GifStreams) {
    std::mt19937 random(7);
    struct Case {
        const char* name;
        int screenW, screenH, colours;
        GifFrame frame;
        bool runs;  // long runs of one index: deep dictionary chains
    };
    // The last two cases place the frame off the screen's origin, one inside a larger screen with
    // a transparent index and its own palette, one reaching past the edge. The 256-colour case has
    // 200 * 120 = 24000 random indices, enough to fill the code table and force resets.
    Case cases[] = {
        {"one pixel", 1, 1, 2, {0, 0, 1, 1, false, false, -1, {}}, false},
        {"small random", 7, 5, 4, {0, 0, 7, 5, false, false, -1, {}}, false},
        {"runs, interlaced", 33, 29, 16, {0, 0, 33, 29, true, false, -1, {}}, true},
        {"table resets", 200, 120, 256, {0, 0, 200, 120, false, false, -1, {}}, false},
        {"frame inside a larger screen", 40, 30, 8, {5, 7, 20, 10, false, true, 3, {}}, false},
        {"frame past the screen", 10, 10, 4, {6, 6, 8, 8, true, false, -1, {}}, true},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> palette;
        // Index 0 is 0x400000 and not black, so a pixel painted with it can be told from ground
        // left uncovered.
        for (int i = 0; i < c.colours; ++i) palette.push_back(0x010203u * uint32_t(i) ^ 0x400000u);
        GifFrame& f = c.frame;
        for (int i = 0; i < f.w * f.h; ++i) {
            // The generator is seeded with a fixed number, so a failing stream is the same on the
            // next run.
            f.indices.push_back(uint8_t(c.runs ? (i / 37) % c.colours : random() % c.colours));
        }
        const auto bytes = MakeGif(c.screenW, c.screenH, palette, f);
        const Picture p = DecodePicture(bytes.data(), bytes.size());
        ASSERT_TRUE(p);
        // The picture grows to hold a frame that reaches past the screen: 6 + 8 = 14 makes a 10 x
        // 10 screen 14 x 14.
        const int width = std::max(c.screenW, f.left + f.w);
        const int height = std::max(c.screenH, f.top + f.h);
        ASSERT_EQ(p->width, width);
        ASSERT_EQ(p->height, height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Whatever the frame leaves uncovered, and pixels of the transparent index, come
                // out as opaque black.
                uint32_t want = Opaque(0);
                const int fx = x - f.left, fy = y - f.top;
                if (fx >= 0 && fy >= 0 && fx < f.w && fy < f.h) {
                    const int index = f.indices[fy * f.w + fx];
                    if (index != f.transparent) want = Opaque(palette[index]);
                }
                ASSERT_EQ(p->At(x, y), want) << x << "," << y;
            }
        }
        // Cut anywhere, it is refused, or whole when only what follows its pixels is gone;
        // cut inside its data, always refused.
        for (size_t cut = 13; cut < bytes.size(); cut += 1 + bytes.size() / 40) {
            const Picture partial = DecodePicture(bytes.data(), cut);
            if (partial) {
                EXPECT_EQ(partial->pixels, p->pixels) << "cut at " << cut;
            }
        }
        // In the short files half the length may still lie in the headers; in the long ones it
        // falls into the image data, whose loss has this reason.
        if (bytes.size() > 200) {
            std::string why;
            EXPECT_FALSE(DecodePicture(bytes.data(), bytes.size() / 2, &why));
            EXPECT_EQ(why, "damaged GIF");
        }
    }
}

TEST(DecodePicture, FormatsComeOutOpaque) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int32_t w, h;
        // Alpha is resolved over black with rounding: at alpha 0x80 the colour 0xFF8040 becomes
        // 0x804020, and at alpha 1 it becomes 0x010100, since 128 / 255 rounds up to 1 and 64 /
        // 255 down to 0.
        std::vector<uint32_t> expected;  // row by row; empty: only checked to be opaque
    };
    const PixelFn pattern = [](int x, int y) {
        return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 0x30;
    };
    const Case cases[] = {
        {"png with alpha",
         Png(4, 1,
             [](int x, int) {
                 const uint32_t a[] = {0xFF, 0x80, 0x00, 0x01};
                 return a[x] << 24 | 0xFF8040u;
             }),
         4,
         1,
         {Opaque(0xFF8040), Opaque(0x804020), Opaque(0), Opaque(0x010100)}},
        {"png opaque", Png(5, 3, pattern), 5, 3, {}},
        {"bmp", Encode(MakeSdlSurface(5, 3, pattern), "bmp"), 5, 3, {}},
        {"gif with a transparent index",
         TinyGif(),
         3,
         1,
         {Opaque(0xFF0000), Opaque(0), Opaque(0x0000FF)}},
        {"jpeg",
         Encode(MakeSdlSurface(16, 8, [](int, int) { return 0xFF2080C0u; }), "jpg"),
         16,
         8,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Picture p = DecodePicture(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->width, c.w);
        EXPECT_EQ(p->height, c.h);
        // Asked of all the formats: the decoded picture is opaque whatever the file said about
        // alpha.
        for (uint32_t px : p->pixels) EXPECT_EQ(px >> 24, 0xFFu);
        if (!c.expected.empty()) {
            EXPECT_EQ(p->pixels, c.expected);
        }
    }
    // Lossless formats keep every pixel; JPEG stays close.
    const auto bmp = Encode(MakeSdlSurface(5, 3, pattern), "bmp");
    const Picture fromBmp = DecodePicture(bmp.data(), bmp.size());
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) EXPECT_EQ(fromBmp->At(x, y), pattern(x, y));
    }
    const auto jpg = Encode(MakeSdlSurface(16, 8, [](int, int) { return 0xFF2080C0u; }), "jpg");
    const Picture fromJpg = DecodePicture(jpg.data(), jpg.size());
    const uint32_t mid = fromJpg->At(8, 4);
    // JPEG does not keep exact values, so a few steps either way are allowed.
    EXPECT_NEAR(int((mid >> 16) & 0xFF), 0x20, 4);
    EXPECT_NEAR(int((mid >> 8) & 0xFF), 0x80, 4);
    EXPECT_NEAR(int(mid & 0xFF), 0xC0, 4);
}

// Works on its own copy, so one good file can serve for many damaged ones. A patch that runs past
// the end makes the file longer.
std::vector<uint8_t> Patched(std::vector<uint8_t> bytes, size_t at, std::vector<uint8_t> with) {
    if (bytes.size() < at + with.size()) bytes.resize(at + with.size());
    std::copy(with.begin(), with.end(), bytes.begin() + at);
    return bytes;
}

TEST(DecodePicture, RefusesWhatItCannotOrShouldNotDecode) {
    const auto png = Png(4, 4, [](int, int) { return 0xFF123456u; });
    const auto bmp = Encode(MakeSdlSurface(4, 4, [](int, int) { return 0xFF123456u; }), "bmp");
    std::vector<uint8_t> jpg =
        Encode(MakeSdlSurface(8, 8, [](int, int) { return 0xFF123456u; }), "jpg");
    const std::vector<uint8_t> gif = TinyGif();
    // Skips the start marker and looks for FF C0. Five bytes further on, behind marker, length and
    // precision, lie the height and the width, two bytes each.
    size_t sof = 2;  // find the frame header to enlarge it
    while (sof + 1 < jpg.size() && !(jpg[sof] == 0xFF && jpg[sof + 1] == 0xC0)) ++sof;
    // The offsets are those of the formats: a PNG has its width at 16 and height at 20, high byte
    // first, a BMP at 18 and 22, low byte first. 5000 x 5000 keeps both sides within 8192 but has
    // 25,000,000 pixels, more than 4096 * 4096 = 16,777,216. These sizes must be turned down from
    // the header, before room is made for the pixels.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"empty", {}},
        {"junk", std::vector<uint8_t>(300, 0x5A)},
        {"svg text", {'<', 's', 'v', 'g', '>', '<', '/', 's', 'v', 'g', '>'}},
        {"png cut after its header", std::vector<uint8_t>(png.begin(), png.begin() + 33)},
        {"png cut in half", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"png 100000 wide", Patched(png, 16, {0, 1, 0x86, 0xA0})},
        {"png 5000 x 5000", Patched(png, 16, {0, 0, 0x13, 0x88, 0, 0, 0x13, 0x88})},
        {"png 0 wide", Patched(png, 16, {0, 0, 0, 0})},
        {"png 2^31 high", Patched(png, 20, {0x80, 0, 0, 0})},
        {"bmp 2^31 high", Patched(bmp, 22, {0, 0, 0, 0x80})},
        {"bmp 60000 wide", Patched(bmp, 18, {0x60, 0xEA, 0, 0})},
        {"bmp cut", std::vector<uint8_t>(bmp.begin(), bmp.begin() + 40)},
        {"gif frame far off its screen", Patched(TinyGif(), 33, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"gif cut", std::vector<uint8_t>(gif.begin(), gif.begin() + 20)},
        {"gif endless extensions", Patched(TinyGif(), 25, std::vector<uint8_t>(40, 0x21))},
        {"jpeg 65535 x 65535", Patched(jpg, sof + 5, {0xFF, 0xFF, 0xFF, 0xFF})},
        {"jpeg cut", std::vector<uint8_t>(jpg.begin(), jpg.begin() + jpg.size() / 3)},
        {"jpeg markers only", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xFF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodePicture(c.bytes.data(), c.bytes.size()));
        std::string why;
        // The same bytes through a reader must be refused as well, and with a reason to show the
        // user.
        EXPECT_FALSE(DecodePictureFrom(ReaderOver(c.bytes), c.bytes.size(), &why));
        EXPECT_FALSE(why.empty());
    }
    EXPECT_FALSE(DecodePicture(nullptr, 10));
}

// A JPEG over the limit (a 5640 x 3172 wallpaper) is shown at the largest reduced scale
// that fits; what is over the limit even so, and other formats over it, are refused with
// their size and the limit, not called damaged.
TEST(DecodePicture, PicturesOverTheLimitAreReducedOrRefusedWithTheLimit) {
    // Each side is within 8192, but 5640 * 3172 = 17,890,080 pixels are over the 16,777,216
    // allowed. Halved, it is 2820 x 1586 and fits, so no smaller scale is tried.
    const auto wallpaper = Encode(
        MakeSdlSurface(5640, 3172, [](int x, int) { return x < 2820 ? 0xFFE02020u : 0xFF2040E0u; }),
        "jpg");
    std::string why;
    const Picture reduced = DecodePictureFrom(ReaderOver(wallpaper), wallpaper.size(), &why);
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->width, 2820);
    EXPECT_EQ(reduced->height, 1586);
    // A picture that was reduced succeeds and still fills in the reason, so a non-empty text alone
    // does not mean failure.
    EXPECT_EQ(why,
              "shown at 1/2 of its size, as 2820 x 1586: 5640 x 3172 pixels: pictures are at "
              "most 8192 pixels a side and 4096 x 4096 in all");
    const auto near = [](uint32_t pixel, uint32_t rgb) {
        for (int shift = 0; shift <= 16; shift += 8) {
            if (std::abs(int((pixel >> shift) & 0xFF) - int((rgb >> shift) & 0xFF)) > 12)
                return false;
        }
        return true;
    };
    // At half size the two colours meet at column 1410; both probes lie far from that edge, where
    // JPEG would blur them.
    EXPECT_TRUE(near(reduced->At(700, 800), 0xE02020));
    EXPECT_TRUE(near(reduced->At(2100, 800), 0x2040E0));
    // A row per slice, as between frames: the same picture and the same note.
    PictureDecoder sliced(wallpaper.data(), wallpaper.size());
    // The deadline has passed before each call begins, so a call does its least and returns.
    while (!sliced.Continue(PictureDecoder::Clock::now())) {
    }
    std::string slicedWhy;
    const Picture again = sliced.Take(&slicedWhy);
    ASSERT_TRUE(again);
    EXPECT_EQ(slicedWhy, why);
    EXPECT_TRUE(again->pixels == reduced->pixels);

    std::vector<uint8_t> jpg =
        Encode(MakeSdlSurface(8, 8, [](int, int) { return 0xFF123456u; }), "jpg");
    size_t sof = 2;
    while (sof + 1 < jpg.size() && !(jpg[sof] == 0xFF && jpg[sof + 1] == 0xC0)) ++sof;
    // At 1/8 this is 8125 x 8125: within the side limit, yet 66,015,625 pixels, so even the
    // smallest scale does not help.
    const auto huge = Patched(jpg, sof + 5, {0xFD, 0xE8, 0xFD, 0xE8});  // 65000 x 65000
    EXPECT_FALSE(DecodePictureFrom(ReaderOver(huge), huge.size(), &why));
    EXPECT_EQ(why,
              "65000 x 65000 pixels: pictures are at most 8192 pixels a side and 4096 x 4096 in "
              "all, even at 1/8 of its size");
    const auto png = Png(4, 4, [](int, int) { return 0xFF123456u; });
    // 9000 is past the side limit. The changed header no longer matches its checksum, and the
    // expected text shows that the size is what gets reported.
    const auto big = Patched(png, 16, {0, 0, 0x23, 0x28, 0, 0, 0x23, 0x28});  // 9000 x 9000
    EXPECT_FALSE(DecodePictureFrom(ReaderOver(big), big.size(), &why));
    EXPECT_EQ(why,
              "9000 x 9000 pixels: pictures are at most 8192 pixels a side and 4096 x 4096 "
              "in all");
}

TEST(ScaledToFit, KeepsTheShapeAndAveragesWhatEachPixelCovers) {
    // 400 x 100: the left half white, the right black.
    Surface wide = CreateDibSurface(400, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 400; ++x) wide.At(x, y) = x < 200 ? 0xFFFFFFFFu : 0xFF000000u;
    // The tighter side of the box decides. For 400 x 25 the height does, 25 / 100, giving 100 x
    // 25; for 7 x 1000 the width does, and 100 * 7 / 400 = 1.75 rounds to 2 rows.
    const struct {
        int32_t boxWidth, boxHeight, width, height;
    } cases[] = {{200, 200, 200, 50}, {400, 25, 100, 25}, {100, 100, 100, 25}, {7, 1000, 7, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.boxWidth) + " x " + std::to_string(c.boxHeight));
        const Picture fit = ScaledToFit(wide, c.boxWidth, c.boxHeight);
        ASSERT_TRUE(fit);
        EXPECT_EQ(fit->width, c.width);
        EXPECT_EQ(fit->height, c.height);
        // The corner pixels each cover source columns of one colour, even at 7 wide where a pixel
        // spans about 57 of them, so they must stay pure.
        EXPECT_EQ(fit->At(0, 0), 0xFFFFFFFFu);
        EXPECT_EQ(fit->At(fit->width - 1, fit->height - 1), 0xFF000000u);
    }
    // Two pixels into one: their mean, not one of them.
    Surface pair = CreateDibSurface(2, 1);
    pair.At(0, 0) = 0xFF204060u;
    pair.At(1, 0) = 0xFF6080A0u;
    const Picture one = ScaledToFit(pair, 1, 1);
    ASSERT_TRUE(one);
    // Channel by channel: 0x20 and 0x60 give 0x40, 0x40 and 0x80 give 0x60, 0x60 and 0xA0 give
    // 0x80.
    EXPECT_EQ(one->At(0, 0), 0xFF406080u);
    // What fits already, an empty box or an empty picture: nothing to do.
    EXPECT_FALSE(ScaledToFit(wide, 400, 100));
    EXPECT_FALSE(ScaledToFit(wide, 0, 100));
    EXPECT_FALSE(ScaledToFit(wide, 100, -5));
    EXPECT_FALSE(ScaledToFit(Surface{}, 10, 10));
}

TEST(ScaledToFit, ARowAtATimeGivesTheWholeFit) {
    Surface noise = CreateDibSurface(333, 211);
    std::mt19937 random(3);
    for (uint32_t& p : noise.pixels) p = 0xFF000000u | (random() & 0xFFFFFFu);
    const Picture whole = ScaledToFit(noise, 100, 100);
    ASSERT_TRUE(whole);
    PictureFit fit;
    ASSERT_TRUE(StartFit(fit, noise, 100, 100));
    // Starts at 1 because the loop does not count the last call, the one that reports the end.
    int calls = 1;
    while (!ContinueFit(fit, std::chrono::steady_clock::now())) ++calls;
    EXPECT_EQ(calls, whole->height) << "a row a call once the deadline has passed";
    ASSERT_TRUE(fit.to);
    EXPECT_TRUE(fit.to->pixels == whole->pixels);
}

TEST(DecodePictureFrom, GivesWhatTheWholeBytesGive) {
    std::mt19937 random(7);
    // Noise hardly compresses, so these files are large beside a decoder's read buffer and the
    // check on the largest request means something.
    const PixelFn noise = [&random](int, int) { return 0xFF000000u | random(); };
    const auto noisy = Png(300, 300, noise);
    const auto noisyJpeg = Encode(MakeSdlSurface(300, 300, noise), "jpg");
    const auto png = Png(5, 3, [](int x, int y) { return uint32_t(x * 50) << 24 | uint32_t(y); });
    const PixelFn pattern = [](int x, int y) {
        return 0xFF000000u | uint32_t(x * 40) << 16 | uint32_t(y * 60) << 8 | 0x30;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"noisy png", noisy},
        {"noisy jpeg", noisyJpeg},
        {"png with alpha", png},
        {"bmp", Encode(MakeSdlSurface(5, 3, pattern), "bmp")},
        {"jpeg", Encode(MakeSdlSurface(16, 8, pattern), "jpg")},
        {"gif", TinyGif()},
        {"tiff", ToBytes(testing::MakeTiff(3, 2, [](int32_t x, int32_t) { return 0x10u * x; }))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture whole = DecodePicture(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(whole);
        size_t largestRequest = 0;
        const Picture streamed =
            DecodePictureFrom(ReaderOver(c.bytes, c.bytes.size(), &largestRequest), c.bytes.size());
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->width, whole->width);
        EXPECT_EQ(streamed->pixels, whole->pixels);
        // A PNG or a JPEG is read as it is decoded, never asked for all at once.
        if (std::string(c.name).rfind("noisy", 0) == 0) {
            EXPECT_LT(largestRequest, c.bytes.size() / 4);
        }
    }
    // A file that stops before the size it was given for ends in a reason, not in pixels.
    for (const auto* bytes : {&noisy, &noisyJpeg}) {
        for (const size_t available :
             {size_t{0}, size_t{40}, bytes->size() / 2, bytes->size() - 100}) {
            SCOPED_TRACE(available);
            std::string why;
            EXPECT_FALSE(DecodePictureFrom(ReaderOver(*bytes, available), bytes->size(), &why));
            EXPECT_FALSE(why.empty());
        }
    }
}

// ImageMagick as the other decoder: it writes pictures from a PNG and reads them back as
// raw RGB over black, in a folder of the build tree removed afterwards.
class Magick {
  public:
    Magick() {
        // Named after the running test, so tests running side by side do not write into each
        // other's files.
        dir_ = std::filesystem::path(KEL_BINARY_DIR) /
               ("magick_" +
                std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
    }
    ~Magick() { std::filesystem::remove_all(dir_); }
    // Asks the shell for the tool; tests that need it skip themselves when the command fails.
    static bool Available() { return std::system("convert -version > /dev/null 2>&1") == 0; }

    // The picture `options` make of the PNG, as file bytes.
    std::vector<uint8_t> Write(const std::vector<uint8_t>& png, const std::string& options,
                               const std::string& extension) {
        // The file names are the same on every call, so a call replaces what the one before left.
        WriteFile("in.png", png);
        const std::string out = (dir_ / ("out." + extension)).string();
        // The extension of the output file chooses the format that is written.
        Run("convert '" + (dir_ / "in.png").string() + "' " + options + " '" + out + "'");
        return ReadFile("out." + extension);
    }
    // ImageMagick's decode of the bytes, three bytes a pixel, over black.
    std::vector<uint8_t> Decode(const std::vector<uint8_t>& bytes) {
        WriteFile("ref.bin", bytes);
        const std::string rgb = (dir_ / "ref.rgb").string();
        // Alpha is removed over black and the depth set to 8 bits, which is the form our own
        // decoder gives, so the two can be compared byte for byte.
        Run("convert '" + (dir_ / "ref.bin").string() +
            "' -colorspace sRGB -background black -alpha remove -depth 8 'rgb:" + rgb + "'");
        return ReadFile("ref.rgb");
    }

  private:
    void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        // The stream is a temporary and closes at the end of the statement; the command run next
        // therefore finds a complete file.
        std::ofstream(dir_ / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    std::vector<uint8_t> ReadFile(const std::string& name) {
        std::ifstream in(dir_ / name, std::ios::binary);
        // A file that is not there reads as empty, which the tests catch before decoding or
        // through the size check in LargestDifference.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void Run(const std::string& command) {
        EXPECT_EQ(std::system((command + " 2> /dev/null").c_str()), 0) << command;
    }
    std::filesystem::path dir_;
};

// The largest difference of one colour byte between our picture and ImageMagick's.
int LargestDifference(const Picture& ours, const std::vector<uint8_t>& reference) {
    // 256 is more than two bytes can differ by, so a missing picture or a wrong size fails every
    // limit.
    if (!ours || reference.size() != ours->pixels.size() * 3) return 256;
    int largest = 0;
    for (size_t i = 0; i < ours->pixels.size(); ++i) {
        const uint32_t p = ours->pixels[i];
        const int mine[3] = {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
        for (int c = 0; c < 3; ++c)
            largest = std::max(largest, std::abs(mine[c] - int(reference[i * 3 + c])));
    }
    return largest;
}

// The Adobe marker's transform byte: 2 says YCCK, 0 plain CMYK.
std::vector<uint8_t> WithAdobeTransform(std::vector<uint8_t> jpeg, uint8_t transform) {
    // Counting from the marker FF EE, the name lies at 4 and the transform byte at 15. The bound
    // leaves room for that read. Without such a segment the result is empty, and the test stops
    // there.
    for (size_t i = 0; i + 16 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xEE && std::memcmp(&jpeg[i + 4], "Adobe", 5) == 0) {
            jpeg[i + 15] = transform;
            return jpeg;
        }
    }
    return {};
}

TEST(DecodePicture, TiffAndJpegAgreeWithImageMagick) {
    if (!Magick::Available()) GTEST_SKIP() << "ImageMagick is not installed";
    Magick magick;
    // Colour ramps, a few saturated bands and a half-transparent corner.
    const auto png = Png(48, 32, [](int x, int y) {
        // Twelve columns of each band fill the 48 pixels of the top eight rows; below them the
        // ramps reach 47 * 5 = 235 and 31 * 8 = 248, so no channel wraps.
        const uint32_t bands[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xC08040};
        const uint32_t rgb =
            y < 8 ? bands[x / 12] : uint32_t(x * 5) << 16 | uint32_t(y * 8) << 8 | 0x60;
        const uint32_t alpha = x >= 40 && y >= 24 ? 0x80 : 0xFF;
        return alpha << 24 | rgb;
    });
    // Used twice, as written and with its transform byte set to 0. The second has odd colours,
    // which does not matter: both decoders have to read the same odd colours.
    const auto cmykJpeg = magick.Write(png, "-alpha off -colorspace CMYK -quality 95", "jpg");
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        // Lossless files without alpha or a colour conversion must match exactly. The others leave
        // 1 or 2 for different rounding in two decoders.
        int allowed;  // the largest difference of a colour byte
    } cases[] = {
        {"tiff", magick.Write(png, "-alpha off", "tif"), 0},
        {"tiff lzw, big-endian", magick.Write(png, "-alpha off -compress lzw -endian MSB", "tif"),
         0},
        {"tiff tiled", magick.Write(png, "-alpha off -define tiff:tile-geometry=16x16", "tif"), 0},
        {"tiff with alpha", magick.Write(png, "", "tif"), 1},
        {"tiff cmyk", magick.Write(png, "-alpha off -colorspace CMYK", "tif"), 1},
        {"jpeg ycck", cmykJpeg, 2},
        {"jpeg cmyk", WithAdobeTransform(cmykJpeg, 0), 2},
        {"jpeg", magick.Write(png, "-alpha off -quality 95", "jpg"), 1},
        {"jpeg progressive", magick.Write(png, "-alpha off -quality 95 -interlace JPEG", "jpg"), 1},
        {"jpeg grey", magick.Write(png, "-alpha off -colorspace Gray -quality 95", "jpg"), 1},
        {"jpeg 4:2:0 with restarts",
         magick.Write(png,
                      "-alpha off -quality 80 -sampling-factor 2x2 -define jpeg:restart-interval=1",
                      "jpg"),
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Picture ours = DecodePicture(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(ours);
        EXPECT_EQ(ours->width, 48);
        EXPECT_EQ(ours->height, 32);
        for (const uint32_t p : ours->pixels) ASSERT_EQ(p >> 24, 0xFFu);
        EXPECT_LE(LargestDifference(ours, magick.Decode(c.bytes)), c.allowed);
    }
}

// The bytes of a JPEG with its last scan (segment and data, up to the end marker) given
// `extra` more times.
std::vector<uint8_t> WithRepeatedLastScan(const std::vector<uint8_t>& jpeg, int extra) {
    size_t lastScan = 0;
    // Searching for the bytes alone works because inside a JPEG's coded data an FF is followed by
    // 00 or a restart marker, not by DA.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) lastScan = i;
    }
    const size_t end = jpeg.size() - 2;  // the end marker
    // Without a scan, or without the end marker as the last two bytes, there is nothing sound to
    // repeat, and the result is empty.
    if (lastScan == 0 || jpeg[end] != 0xFF || jpeg[end + 1] != 0xD9) return {};
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    for (int k = 0; k < extra; ++k) {
        out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(lastScan),
                   jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

TEST(DecodePicture, AProgressiveJpegOfEndlessScansIsRefused) {
    if (!Magick::Available()) GTEST_SKIP() << "ImageMagick is not installed";
    Magick magick;
    const auto png = Png(64, 48, [](int x, int y) { return 0xFF000000u | uint32_t(x * 4 + y); });
    const auto progressive = magick.Write(png, "-quality 90 -interlace JPEG", "jpg");
    // Five extra scans are still decoded, 250 are refused: the limit is on their number, since
    // each one costs a pass over the picture while adding few bytes to the file.
    const auto aFewMore = WithRepeatedLastScan(progressive, 5);
    const auto endless = WithRepeatedLastScan(progressive, 250);
    ASSERT_FALSE(aFewMore.empty());
    EXPECT_TRUE(DecodePicture(aFewMore.data(), aFewMore.size()));
    std::string why;
    EXPECT_FALSE(DecodePicture(endless.data(), endless.size(), &why));
    EXPECT_NE(why.find("scans"), std::string::npos) << why;
}

// Decodes with a deadline already past at every call, so each call does the least it may;
// `calls` counts them.
Picture DecodeInSlices(PictureDecoder& decoder, int& calls, std::string* why = nullptr) {
    // Counts the call that finishes as well, so a decode done at once gives 1.
    calls = 1;
    while (!decoder.Continue(PictureDecoder::Clock::now())) {
        // Turns a decoder that makes no progress into a failed test instead of one that hangs.
        if (++calls > 1'000'000) return nullptr;  // never done: the test fails below
    }
    return decoder.Take(why);
}

TEST(PictureDecoder, SlicesGiveWhatTheWholeDecodeGives) {
    std::mt19937 random(11);
    const PixelFn noise = [&random](int, int) { return 0xFF000000u | random(); };
    const auto noisyPng = Png(300, 300, noise);
    const auto noisyJpeg = Encode(MakeSdlSurface(300, 300, noise), "jpg");
    const PixelFn ramp = [](int x, int y) {
        // Alpha runs from 0x40 to 0xFF, so the rows pass through the mixing over black with many
        // different values.
        return uint32_t(0x40 + (x + y) % 0xC0) << 24 | uint32_t(x) << 16 | uint32_t(y) << 8 | 0x35;
    };
    const auto rampPng = Png(200, 150, ramp);
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        bool inRows;  // decoded a part at a time: one call per row at least
    };
    std::vector<Case> cases = {
        {"noisy png", noisyPng, true},
        {"noisy jpeg", noisyJpeg, true},
        {"png with alpha", rampPng, true},
        {"bmp", Encode(MakeSdlSurface(30, 20, ramp), "bmp"), false},
        {"gif", TinyGif(), false},
        {"tiff", ToBytes(testing::MakeTiff(3, 2, [](int32_t x, int32_t) { return 0x10u * x; })),
         false},
    };
    // These forms cannot be written by the helpers above, so they join in when the tool is there;
    // the rest of the test runs without it.
    if (Magick::Available()) {
        Magick magick;
        cases.push_back({"interlaced png", magick.Write(rampPng, "-interlace PNG", "png"), true});
        cases.push_back({"progressive jpeg",
                         magick.Write(noisyPng, "-quality 95 -interlace JPEG", "jpg"), true});
        cases.push_back(
            {"cmyk jpeg", magick.Write(rampPng, "-alpha off -colorspace CMYK", "jpg"), true});
        cases.push_back(
            {"16-bit grey png", magick.Write(rampPng, "-colorspace Gray -depth 16", "png"), true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        const Picture whole = DecodePicture(c.bytes.data(), c.bytes.size());
        ASSERT_TRUE(whole);
        int calls = 0;
        PictureDecoder fromMemory(c.bytes.data(), c.bytes.size());
        const Picture a = DecodeInSlices(fromMemory, calls);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->width, whole->width);
        EXPECT_EQ(a->pixels, whole->pixels);
        if (c.inRows) {
            // With the deadline past, a call may finish no more than one row, so there are at
            // least as many calls as rows.
            EXPECT_GE(calls, whole->height);
        } else {
            // These formats are decoded in one go, and a passed deadline does not split them.
            EXPECT_EQ(calls, 1);
        }
        // The reader refers to the case's bytes, which stay alive for the whole loop.
        PictureDecoder fromReader(ReaderOver(c.bytes), c.bytes.size());
        const Picture b = DecodeInSlices(fromReader, calls);
        ASSERT_TRUE(b);
        EXPECT_EQ(b->pixels, whole->pixels);
        EXPECT_GE(calls, c.inRows ? whole->height : 1);
    }
}

TEST(PictureDecoder, AProgressiveJpegsScansComeInSlicesToo) {
    if (!Magick::Available()) GTEST_SKIP() << "ImageMagick is not installed";
    Magick magick;
    std::mt19937 random(5);
    const auto noisy = Png(400, 100, [&random](int, int) { return 0xFF000000u | random(); });
    const auto progressive = magick.Write(noisy, "-quality 98 -interlace JPEG", "jpg");
    // A smaller file could be read in a single slice, and the count below would prove nothing.
    ASSERT_GT(progressive.size(), size_t{100'000});
    int calls = 0;
    PictureDecoder decoder(ReaderOver(progressive), progressive.size());
    ASSERT_TRUE(DecodeInSlices(decoder, calls));
    // Every scan is read before the first row: those reads are slices of their own, beside
    // the rows.
    EXPECT_GE(calls, 100 + static_cast<int>(progressive.size() / 20'000));
}

TEST(PictureDecoder, DamageInSlicesEndsInTheSameReason) {
    std::mt19937 random(3);
    const PixelFn noise = [&random](int, int) { return 0xFF000000u | random(); };
    const auto png = Png(200, 200, noise);
    const auto jpeg = Encode(MakeSdlSurface(200, 200, noise), "jpg");
    for (const auto* bytes : {&png, &jpeg}) {
        for (const size_t available : {size_t{40}, bytes->size() / 3, bytes->size() - 50}) {
            // The cuts fall into the headers, into the early rows and near the end, so damage is
            // met in the first slice as well as after many good ones.
            SCOPED_TRACE(available);
            std::string whole;
            EXPECT_FALSE(DecodePictureFrom(ReaderOver(*bytes, available), bytes->size(), &whole));
            int calls = 0;
            std::string sliced;
            PictureDecoder decoder(ReaderOver(*bytes, available), bytes->size());
            EXPECT_FALSE(DecodeInSlices(decoder, calls, &sliced));
            // Slicing may not change what the user is told.
            EXPECT_EQ(sliced, whole);
            EXPECT_FALSE(sliced.empty());
        }
        // Left halfway, a decode gives back what it holds (the leak checker watches).
        PictureDecoder halfway(ReaderOver(*bytes), bytes->size());
        // Fifty calls cannot finish 200 rows, so the decoder is destroyed with its work still
        // open.
        for (int i = 0; i < 50; ++i) EXPECT_FALSE(halfway.Continue(PictureDecoder::Clock::now()));
    }
}

// A 2 x 2 TIFF: red, green, blue, white; its directory at 20, entry k at 22 + 12 k.
std::vector<uint8_t> HandTiff() {
    const uint32_t colours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
    const std::string tiff =
        testing::MakeTiff(2, 2, [&colours](int x, int y) { return colours[y * 2 + x]; });
    return {tiff.begin(), tiff.end()};
}

TEST(DecodePicture, HandMadeTiffAndItsSpoiltFields) {
    const auto tiff = HandTiff();
    const Picture good = DecodePicture(tiff.data(), tiff.size());
    ASSERT_TRUE(good);
    EXPECT_EQ(good->pixels, (std::vector<uint32_t>{Opaque(0xFF0000), Opaque(0x00FF00),
                                                   Opaque(0x0000FF), Opaque(0xFFFFFF)}));
    // Entry k of the directory starts at 22 + 12 k, its value at 30 + 12 k.
    const auto value = [&tiff](int entry, std::vector<uint8_t> bytes) {
        // An entry is a two-byte tag, a two-byte type, a four-byte count and then the value, which
        // is why the value lies 8 bytes in. Entry 0 has the width at 30 and entry 1 the height at
        // 42.
        return Patched(tiff, size_t(30 + 12 * entry), std::move(bytes));
    };
    // Numbers are low byte first, so 88 13 is 5000. "No width" overwrites the tag of the first
    // entry, which leaves a directory that does not name a width at all. The tile case turns
    // entries 7 and 8 into a tile width and a tile length.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
    } refused[] = {
        {"65535 x 65535", Patched(value(0, {0xFF, 0xFF}), 42, {0xFF, 0xFF})},
        {"5000 x 5000", Patched(value(0, {0x88, 0x13}), 42, {0x88, 0x13})},
        {"no width", Patched(tiff, 22, {0x99, 0x99})},
        {"directory past the end", Patched(tiff, 4, {0xFF, 0xFF, 0, 0})},
        {"directory at the very end", Patched(tiff, 4, {uint8_t(tiff.size()), 0, 0, 0})},
        {"directory in the header", Patched(tiff, 4, {2, 0, 0, 0})},
        {"more entries than bytes", Patched(tiff, 20, {0xFF, 0xFF})},
        {"cut in its directory", std::vector<uint8_t>(tiff.begin(), tiff.begin() + 60)},
        {"65535 samples a pixel", value(6, {0xFF, 0xFF})},
        {"tiles of 65535 x 65535",
         Patched(Patched(tiff, 22 + 12 * 7, {0x42, 0x01, 3, 0, 1, 0, 0, 0, 0xFF, 0xFF}),
                 22 + 12 * 8, {0x43, 0x01, 3, 0, 1, 0, 0, 0, 0xFF, 0xFF})},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodePicture(c.bytes.data(), c.bytes.size()));
    }
    // A chain of directories that loops back on itself, and one that points past the
    // file: only the first directory is read, so both decode as the good one.
    const size_t next = tiff.size() - 4;
    for (const auto& chain :
         {Patched(tiff, next, {20, 0, 0, 0}), Patched(tiff, next, {0xF0, 0xFF, 0xFF, 0x7F})}) {
        const Picture p = DecodePicture(chain.data(), chain.size());
        ASSERT_TRUE(p);
        EXPECT_EQ(p->pixels, good->pixels);
    }
    // Strips that point outside the file: refused or decoded, never read out of bounds.
    for (const auto& strips :
         {value(5, {0xF0, 0xFF, 0xFF, 0x7F}), value(8, {0xF0, 0xFF, 0xFF, 0x7F})}) {
        const Picture p = DecodePicture(strips.data(), strips.size());
        // Either outcome is accepted; what counts is that the memory checks stay quiet and that a
        // decoded picture still has the right width.
        if (p) {
            EXPECT_EQ(p->width, 2);
        }
    }
}

// Engines over a real data file made from the given entries.
class ImageFixture : public ::testing::Test {
  protected:
    // Builds the archive in memory, writes it to a file of the test's own name and opens that. The
    // engine gets a plain pointer to the source, which stays owned by the fixture, and no
    // platform, as nothing here presents a frame.
    void Open(const std::vector<ArchiveInput>& inputs) {
        const auto data = BuildArchive(inputs);
        ASSERT_TRUE(data);
        file_ = std::filesystem::path(KEL_BINARY_DIR) /
                (std::string("image_test_") +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat");
        std::ofstream(file_, std::ios::binary)
            .write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
        source_ = OpenArchiveSource(file_.string());
        ASSERT_TRUE(source_);
        engine_ = std::make_unique<Engine>(nullptr, source_.get());
    }
    void TearDown() override {
        // The engine refers to the source and has to go first; the file is removed after the
        // source that reads it is gone. A test that did not open anything has an empty path and
        // removes nothing.
        engine_.reset();
        source_.reset();
        if (!file_.empty()) std::filesystem::remove(file_);
    }
    std::filesystem::path file_;
    std::unique_ptr<ArchiveSource> source_;
    std::unique_ptr<Engine> engine_;
};

// 100 x 2 strip of four frames: column x has red = x; columns 30-34 pure blue.
uint32_t StripPixel(int x, int) {
    // The green of 1 outside the blue columns keeps those pixels from matching the colour key or
    // plain black.
    return (x >= 30 && x < 35) ? 0xFF0000FFu : 0xFF000000u | uint32_t(x) << 16 | 0x0100u;
}

TEST_F(ImageFixture, StripFramesPlainAndColourKeyed) {
    Open({{"strip.png", Png(100, 2, StripPixel), Packing::kAuto}});
    ResourceTable table;
    Surface target = CreateDibSurface(40, 4);
    const uint32_t ground = 0x00ABCDEFu;
    // Frames are numbered from 1 and are width / frames wide, rounded down. Three frames of a
    // 100-pixel strip are 33 wide and the third starts at 66, leaving column 99 unused. With 200
    // frames the width is 0.
    struct Case {
        int32_t frames, frame;
        bool transparent;
        int32_t drawnFrom;  // first source column, or -1 for nothing drawn
        int32_t drawnWidth;
    } const cases[] = {
        {4, 2, false, 25, 25}, {4, 1, false, 0, 25}, {4, 4, false, 75, 25}, {3, 3, false, 66, 33},
        {4, 2, true, 25, 25},  {4, 5, false, -1, 0}, {4, 0, false, -1, 0},  {200, 1, false, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, frame " + std::to_string(c.frame) +
                     (c.transparent ? " keyed" : ""));
        FillRect(target, 0, 0, 40, 4, ground);
        // The result is 1 even for frame 0 or 5 of 4, where nothing is drawn: it tells that the
        // picture was found, not that pixels changed.
        EXPECT_EQ(DrawImageFrame(*engine_, target, 2, 1, c.frames, c.frame, "strip.png", &table,
                                 c.transparent, 0x0000FF),
                  1);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 40; ++x) {
                const int i = x - 2, j = y - 1;
                uint32_t want = ground;
                if (c.drawnFrom >= 0 && i >= 0 && i < c.drawnWidth && j >= 0 && j < 2) {
                    const uint32_t src = StripPixel(c.drawnFrom + i, j);
                    // In frame 2 the key colour lies at strip columns 30 to 34, so drawn columns 5
                    // to 9 keep the ground. The key is passed without a top byte although the
                    // pixels have 0xFF there, so colours alone are compared.
                    if (!(c.transparent && src == 0xFF0000FFu)) want = src;
                }
                ASSERT_EQ(target.At(x, y), want) << x << "," << y;
            }
        }
    }
    // Every draw above came from one decode in one slot.
    EXPECT_STREQ(table[0].name, "strip.png");
    EXPECT_FALSE(table[1].handle);
}

TEST_F(ImageFixture, EntriesDecodePlainPackedOrFromAFolderAlike) {
    const auto png = Png(7, 5, [](int x, int y) { return 0xFF000000u | uint32_t(x * 30 + y); });
    const std::vector<uint8_t> junk(200, 0x5A);
    Open({{"plain.png", png, Packing::kPlain},
          {"packed.png", png, Packing::kPacked},
          {"junk.png", junk, Packing::kPlain}});
    const Picture expected = DecodePicture(png.data(), png.size());
    ASSERT_TRUE(expected);
    const std::filesystem::path folder = file_.string() + ".folder";
    std::filesystem::create_directories(folder);
    // Written in another case than it is asked for below, because a folder has to match names as
    // the archive does, ignoring case.
    std::ofstream(folder / "Plain.PNG", std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    const std::unique_ptr<FolderSource> fromFolder = OpenFolderSource(folder.string());
    ASSERT_TRUE(fromFolder);
    const std::pair<const EntrySource*, const char*> good[] = {{source_.get(), "plain.png"},
                                                               {source_.get(), "PACKED.png"},
                                                               {fromFolder.get(), "plain.png"}};
    for (const auto& [source, name] : good) {
        SCOPED_TRACE(name);
        std::string why;
        const Picture picture = LoadPictureEntry(*source, name, &why);
        ASSERT_TRUE(picture) << why;
        EXPECT_EQ(picture->pixels, expected->pixels);
    }
    std::string why;
    EXPECT_FALSE(LoadPictureEntry(*source_, "missing.png", &why));
    EXPECT_EQ(why, "no such entry");
    // This entry exists but holds no picture, which must give a different reason from a name that
    // is not there.
    EXPECT_FALSE(LoadPictureEntry(*source_, "junk.png", &why));
    EXPECT_NE(why.find("not a PNG"), std::string::npos) << why;
    std::filesystem::remove_all(folder);
}

TEST_F(ImageFixture, NamesAreRecordedPerTableAndCase) {
    Open({{"pic.png", Png(6, 3, [](int, int) { return 0xFF102030u; }), Packing::kPlain}});
    ResourceTable table;
    Surface target = CreateDibSurface(8, 8);
    // Set to -1 so that the test can tell whether the call wrote them, on success and on failure.
    int32_t w = -1, h = -1;
    EXPECT_TRUE(GetImageSize(*engine_, "pic.png", w, h, &table));
    EXPECT_EQ(w, 6);
    EXPECT_EQ(h, 3);
    const Surface* first = table[0].handle.get();
    EXPECT_EQ(table[0].kind, kResourcePicture);
    // The same name finds the slot that GetImageSize filled, so the handle stays the same and slot
    // 1 stays empty.
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "pic.png", &table, false, 0), 1);
    EXPECT_EQ(table[0].handle.get(), first);
    EXPECT_FALSE(table[1].handle);
    EXPECT_EQ(target.At(5, 2), 0xFF102030u);
    EXPECT_EQ(target.At(6, 2), 0u);

    // Another case finds the same entry but is another name: a slot of its own, holding
    // the picture already decoded.
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "PIC.png", &table, false, 0), 1);
    EXPECT_STREQ(table[1].name, "PIC.png");
    EXPECT_EQ(table[1].handle.get(), first);

    // Missing pictures record nothing and report no size.
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "none.png", &table, false, 0), 0);
    EXPECT_FALSE(GetImageSize(*engine_, "none.png", w, h, &table));
    // A failed query writes 0 over the old size, so a caller that ignores the result does not lay
    // out with stale numbers.
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_FALSE(table[2].handle);

    // Without a table the picture is drawn and let go.
    Surface other = CreateDibSurface(8, 8);
    // With no slot to keep it, the picture has to stay alive until the drawing is done.
    EXPECT_EQ(DrawImageFrame(*engine_, other, 1, 1, 1, 1, "pic.png", nullptr, false, 0), 1);
    EXPECT_EQ(other.At(1, 1), 0xFF102030u);

    // Frame counts of 0 or below draw nothing.
    Surface untouched = CreateDibSurface(8, 8);
    // These return 0, unlike a frame number out of range, which returns 1: with such a count there
    // is no frame width to divide for. INT32_MIN is the value whose negation would overflow.
    for (int32_t frames : {0, -1, INT32_MIN}) {
        EXPECT_EQ(DrawImageFrame(*engine_, untouched, 0, 0, frames, 1, "pic.png", &table, false, 0),
                  0);
    }
    EXPECT_EQ(untouched.pixels, CreateDibSurface(8, 8).pixels);
}

// Filled by RecordLoadFailure, whose parameters bring no list of their own. It outlives the tests,
// so a test that uses it clears it first.
std::vector<std::pair<std::string, std::string>> g_loadFailures;

void RecordLoadFailure(Engine&, std::string_view entry, std::string_view why) {
    // Both views are copied into strings here, so the record does not depend on how long the
    // caller keeps them.
    g_loadFailures.emplace_back(entry, why);
}

TEST_F(ImageFixture, TablesShareOneDecodeFreedWithTheLastOfThem) {
    Open({{"pic.png", Png(6, 3, [](int, int) { return 0xFF102030u; }), Packing::kPlain},
          {"other.png", Png(2, 2, [](int, int) { return 0xFF405060u; }), Packing::kPacked}});
    // A share of the counters of our own, so they can be read whatever else has been let go.
    const std::shared_ptr<PictureMemory> memory = engine_->pictures.memory;
    auto below = std::make_unique<ResourceTable>();
    auto above = std::make_unique<ResourceTable>();
    int32_t w = 0, h = 0;
    ASSERT_TRUE(GetImageSize(*engine_, "pic.png", w, h, below.get()));
    const Surface* decoded = (*below)[0].handle.get();
    // Width times height times four bytes a pixel: 72. The second picture adds 16.
    EXPECT_EQ(memory->bytes, 6 * 3 * 4);
    // Another table, by another spelling of the same entry, gets the same picture.
    Surface target = CreateDibSurface(8, 8);
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "Pic.PNG", above.get(), false, 0), 1);
    EXPECT_EQ((*above)[0].handle.get(), decoded);
    EXPECT_EQ(target.At(5, 2), 0xFF102030u);
    EXPECT_TRUE(GetImageSize(*engine_, "other.png", w, h, above.get()));
    EXPECT_NE((*above)[1].handle.get(), decoded);
    EXPECT_EQ(memory->bytes, 6 * 3 * 4 + 2 * 2 * 4);

    // The picture lives while a table holds it, and goes with the last one.
    const std::weak_ptr<const Surface> watch = (*below)[0].handle;
    below.reset();
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(memory->frees, 0u);
    above.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(memory->bytes, 0);
    // One for each picture, though three slots pointed at them: frees count decodes given back,
    // not slots cleared.
    EXPECT_EQ(memory->frees, 2u);
    // Once gone it is decoded afresh for the next table that wants it.
    ResourceTable again;
    EXPECT_TRUE(GetImageSize(*engine_, "pic.png", w, h, &again));
    EXPECT_EQ(w, 6);
    // The cache does not keep a picture that no table holds, so the count starts again at 72 and
    // not at 0.
    EXPECT_EQ(memory->bytes, 6 * 3 * 4);
}

TEST_F(ImageFixture, DocumentsOpeningEachOtherDecodeOnceAndARestartFreesAll) {
    const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
    Open({{"kel.txt", text("<IMAGE src=big.png>Home\r\n")},
          {"page.txt", text("<IMAGE src=BIG.png>Page <IMAGE src=small.png>\r\n")},
          {"big.png", Png(64, 48, [](int x, int y) { return 0xFF000000u | uint32_t(x * y); }),
           Packing::kPlain},
          {"small.png", Png(4, 4, [](int, int) { return 0xFFFFFFFFu; }), Packing::kPlain}});
    const std::shared_ptr<PictureMemory> memory = engine_->pictures.memory;
    Engine& e = *engine_;
    BuildSurfaces(e);
    ASSERT_EQ(OpenDocument(e, "kel.txt", 0), 1);
    // Laying out the page is what loads its pictures into the document's own table.
    LayoutPage(e, false);
    // Our own share of the big picture. It makes the comparison by handle below certain, as the
    // address cannot be reused while it is held.
    SharedPicture first = (*CurrentDocument(e)->resources)[0].handle;
    ASSERT_TRUE(first);
    // "Main page" and back to the page, over and over: one picture each, however deep.
    for (int press = 0; press < 10; ++press) {
        // Even presses open the page and odd ones the home text, each on top of the stack, so
        // eleven documents are open in the end.
        ASSERT_EQ(OpenDocument(e, press % 2 ? "kel.txt" : "page.txt", 0), 1);
        LayoutPage(e, false);
        EXPECT_EQ((*CurrentDocument(e)->resources)[0].handle, first);
    }
    // 3072 + 16 pixels of four bytes, 12,352 in all. A decode for every document would show here
    // as a multiple.
    EXPECT_EQ(memory->bytes, (64 * 48 + 4 * 4) * 4);
    EXPECT_EQ(memory->frees, 0u);
    // Back down to the first document: the page's own picture goes with the last page.
    while (e.documents.count > 1) PopDocument(e);
    EXPECT_EQ(memory->bytes, 64 * 48 * 4);
    EXPECT_EQ(memory->frees, 1u);
    EXPECT_EQ((*CurrentDocument(e)->resources)[0].handle, first);
    // A restart is a fresh engine: the old one lets every picture go.
    const std::weak_ptr<const Surface> watch = first;
    // Our own share goes first; otherwise the picture would outlive the engine and the check would
    // fail for the wrong reason.
    first.reset();
    engine_.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(memory->bytes, 0);
}

TEST_F(ImageFixture, APicturePastTheBudgetIsNotShownAndNamedOnce) {
    const auto fill = [](uint32_t c) { return [c](int, int) { return c; }; };
    Open({{"a.png", Png(10, 10, fill(0xFF0000FFu)), Packing::kPlain},
          {"b.png", Png(10, 10, fill(0xFF00FF00u)), Packing::kPlain}});
    g_loadFailures.clear();
    engine_->loadFailure = RecordLoadFailure;
    // Each picture takes 100 * 4 = 400 bytes, so one fits into 600 and two, at 800, do not.
    engine_->pictures.budget = 150 * 4;  // room for one of them
    auto table = std::make_unique<ResourceTable>();
    Surface target = CreateDibSurface(12, 12);
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "a.png", table.get(), false, 0), 1);
    EXPECT_EQ(target.At(9, 9), 0xFF0000FFu);
    // Past the budget: nothing drawn, nothing recorded, no size, and the reason given.
    FillRect(target, 0, 0, 12, 12, 0);
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "b.png", table.get(), false, 0), 0);
    EXPECT_EQ(target.At(5, 5), 0u);
    int32_t w = -1, h = -1;
    EXPECT_FALSE(GetImageSize(*engine_, "b.png", w, h, table.get()));
    EXPECT_EQ(w, 0);
    EXPECT_FALSE((*table)[1].handle);
    // Both the drawing and the size query asked for the picture and one report came: the refusal
    // is remembered as long as the situation has not changed.
    ASSERT_EQ(g_loadFailures.size(), 1u);  // and not decoded again to be refused again
    EXPECT_EQ(g_loadFailures[0].first, "b.png");
    EXPECT_NE(g_loadFailures[0].second.find("not shown"), std::string::npos);
    EXPECT_NE(g_loadFailures[0].second.find("MB they may take"), std::string::npos)
        << g_loadFailures[0].second;
    EXPECT_EQ(engine_->pictures.memory->bytes, 100 * 4);
    // Once the first is given back, the second fits.
    table = std::make_unique<ResourceTable>();
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "b.png", table.get(), false, 0), 1);
    EXPECT_EQ(target.At(5, 5), 0xFF00FF00u);
    EXPECT_EQ(g_loadFailures.size(), 1u);
}

TEST_F(ImageFixture, AGivenBitmapIsDrawnWithoutTheTable) {
    Open({{"other.png", Png(2, 2, [](int, int) { return 0xFF00FF00u; }), Packing::kPlain}});
    Surface bitmap = CreateDibSurface(3, 3);
    FillRect(bitmap, 0, 0, 3, 3, 0xFF445566u);
    Surface target = CreateDibSurface(5, 5);
    ResourceTable table;
    // With a bitmap given, the entry's name is not looked up and no slot is used. Placed at (-1,
    // -1), the 3 x 3 bitmap is clipped to the target's first two rows and columns, so (1, 1) is
    // covered and (2, 2) is not.
    EXPECT_EQ(
        DrawImageFrame(*engine_, target, -1, -1, 1, 1, "other.png", &table, false, 0, &bitmap), 1);
    EXPECT_EQ(target.At(1, 1), 0xFF445566u);
    EXPECT_EQ(target.At(2, 2), 0u);
    EXPECT_FALSE(table[0].handle);
}

TEST(ResourceTable, FindAndAppend) {
    auto table = std::make_unique<ResourceTable>();
    auto picture = [] { return std::make_unique<Surface>(CreateDibSurface(1, 1)); };
    EXPECT_EQ(FindResourceSlot(*table, "a"), nullptr);
    // An empty handle marks a free slot, so recording a null picture would leave a name that no
    // search could reach; it is turned down instead.
    EXPECT_EQ(AppendResourceSlot(*table, "a", nullptr, kResourcePicture), nullptr);
    EXPECT_FALSE((*table)[0].handle);
    ASSERT_NE(AppendResourceSlot(*table, "a", picture(), kResourcePicture), nullptr);
    ASSERT_NE(AppendResourceSlot(*table, "b", picture(), kResourcePicture), nullptr);
    EXPECT_EQ(FindResourceSlot(*table, "b"), &(*table)[1]);
    // Names are compared exactly here, case and blanks included, although entries are found in the
    // data whatever their case.
    EXPECT_EQ(FindResourceSlot(*table, "B"), nullptr);
    EXPECT_EQ(FindResourceSlot(*table, "a "), nullptr);
    // The scan ends at the first empty slot.
    (*table)[0].handle.reset();
    EXPECT_EQ(FindResourceSlot(*table, "b"), nullptr);
    // The new picture takes the first free slot, here the gap at 0. That closes the gap, and "b"
    // behind it is found again though it did not move.
    const Surface* c = AppendResourceSlot(*table, "c", picture(), kResourcePicture);
    EXPECT_EQ(c, (*table)[0].handle.get());
    EXPECT_EQ(FindResourceSlot(*table, "b"), &(*table)[1]);

    // A name may have 63 characters and no more. A longer one is refused rather than shortened,
    // since a shortened name would not match on the next search.
    EXPECT_EQ(AppendResourceSlot(*table, std::string(64, 'n'), picture(), kResourcePicture),
              nullptr);
    ASSERT_NE(AppendResourceSlot(*table, std::string(63, 'n'), picture(), kResourcePicture),
              nullptr);
    EXPECT_NE(FindResourceSlot(*table, std::string(63, 'n')), nullptr);
    // Slots 0 to 2 hold "c", "b" and the long name, so filling starts at 3.
    for (int i = 3; i < kResourceSlotCount; ++i) {
        ASSERT_NE(AppendResourceSlot(*table, std::to_string(1000 + i), picture(), 1), nullptr);
    }
    // A 101st picture is not recorded, and released.
    EXPECT_EQ(AppendResourceSlot(*table, "full", picture(), kResourcePicture), nullptr);
    EXPECT_EQ(FindResourceSlot(*table, "full"), nullptr);
}

TEST_F(ImageFixture, AFullTableStillDrawsThePicture) {
    Open({{"late.png", Png(2, 2, [](int, int) { return 0xFF0000FFu; }), Packing::kPlain}});
    ResourceTable table;
    // Leaves no slot free, so the picture below can be drawn but not recorded.
    for (int i = 0; i < kResourceSlotCount; ++i) {
        AppendResourceSlot(table, std::to_string(1000 + i),
                           std::make_unique<Surface>(CreateDibSurface(1, 1)), kResourcePicture);
    }
    Surface target = CreateDibSurface(4, 4);
    EXPECT_EQ(DrawImageFrame(*engine_, target, 0, 0, 1, 1, "late.png", &table, false, 0), 1);
    EXPECT_EQ(target.At(1, 1), 0xFF0000FFu);
    int32_t w = 0, h = 0;
    // The size is reported as well. With no slot to find it in, the picture has to be looked for
    // again on this second request.
    EXPECT_TRUE(GetImageSize(*engine_, "late.png", w, h, &table));
    EXPECT_EQ(w, 2);
    EXPECT_EQ(FindResourceSlot(table, "late.png"), nullptr);
}

}  // namespace
}  // namespace kel
