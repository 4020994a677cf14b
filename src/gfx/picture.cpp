#include "gfx/picture.h"

#include <SDL.h>
#include <SDL_image.h>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <csetjmp>
#include <cstddef>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace kel {

namespace {

enum class PictureFormat { Unknown, Png, Gif, Bmp, Tiff };

// How the decoder's pixels stand for colours.
enum class Samples {
    StraightAlpha,  // colour and coverage apart: composed over black here
    InvertedCmyk,   // four bytes of a CMYK or YCCK JPEG as libjpeg gives them, 255 = no ink
};

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

bool SizeFits(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxSurfaceSide && h <= kMaxSurfaceSide &&
           w * h <= kMaxPicturePixels;
}

// Width and height from the first image directory of a classic TIFF; the decoder reads
// only that one. Tiles and samples per pixel are bounded too, as libtiff allocates a tile
// or a strip of them before it checks anything against the file. Unknown when a value
// lies outside the file or a bound is crossed.
PictureFormat ProbeTiff(const uint8_t* b, size_t n, int64_t& w, int64_t& h) {
    constexpr int64_t kMaxSamplesPerPixel = 8;
    const bool little = b[0] == 'I';
    const auto u16 = [b, little](size_t at) { return little ? Le16(b + at) : Be16(b + at); };
    const auto u32 = [b, little](size_t at) {
        return little ? static_cast<uint32_t>(Le32(b + at)) : Be32(b + at);
    };
    const size_t directory = u32(4);
    if (directory < 8 || directory > n || n - directory < 2) return PictureFormat::Unknown;
    const size_t count = u16(directory);
    if ((n - directory - 2) / 12 < count) return PictureFormat::Unknown;
    int64_t tileWidth = 0, tileHeight = 0, samples = 1;
    w = h = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = directory + 2 + 12 * i;
        const uint32_t type = u16(entry + 2);
        if (u32(entry + 4) != 1 || (type != 3 && type != 4)) continue;  // one short or long
        const int64_t value = type == 3 ? u16(entry + 8) : u32(entry + 8);
        switch (u16(entry)) {
            case 256:
                w = value;
                break;
            case 257:
                h = value;
                break;
            case 277:
                samples = value;
                break;
            case 322:
                tileWidth = value;
                break;
            case 323:
                tileHeight = value;
                break;
            default:
                break;
        }
    }
    if (samples < 1 || samples > kMaxSamplesPerPixel) return PictureFormat::Unknown;
    if (tileWidth != 0 || tileHeight != 0) {
        if (tileWidth <= 0 || tileHeight <= 0 || tileWidth > kMaxSurfaceSide ||
            tileHeight > kMaxSurfaceSide || tileWidth * tileHeight > kMaxPicturePixels)
            return PictureFormat::Unknown;
    }
    return PictureFormat::Tiff;
}

// Reads the picture's size from its header, so that a small file cannot make the decoder
// allocate gigabytes. Unknown when the bytes are no format we accept or the header is cut.
// JPEG is not among them: its decoder reads the size itself before it allocates.
PictureFormat ProbePicture(const uint8_t* b, size_t n, int64_t& w, int64_t& h) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::memcmp(b, kPng, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        w = Be32(b + 16);
        h = Be32(b + 20);
        return PictureFormat::Png;
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        const int32_t header = Le32(b + 14);
        if (header == 12) {
            w = Le16(b + 18);
            h = Le16(b + 20);
        } else {
            w = Le32(b + 18);
            h = Le32(b + 22);
            if (h < 0) h = -h;  // top-down rows
        }
        return PictureFormat::Bmp;
    }
    if (n >= 13 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
        w = Le16(b + 6);
        h = Le16(b + 8);
        // The first frame may be larger than the screen it sits on: check it as well.
        size_t pos = 13;
        if (b[10] & 0x80) pos += size_t{3} << ((b[10] & 7) + 1);
        while (pos < n) {
            if (b[pos] == 0x2C) {
                if (pos + 9 >= n) return PictureFormat::Unknown;
                w = std::max<int64_t>(w, Le16(b + pos + 1) + Le16(b + pos + 5));
                h = std::max<int64_t>(h, Le16(b + pos + 3) + Le16(b + pos + 7));
                return PictureFormat::Gif;
            }
            if (b[pos] != 0x21 || pos + 2 >= n) return PictureFormat::Unknown;
            pos += 2;  // introducer and label, then sub-blocks up to an empty one
            while (pos < n && b[pos] != 0) pos += size_t{b[pos]} + 1;
            ++pos;
        }
        return PictureFormat::Unknown;
    }
    if (n >= 8 && (std::memcmp(b, "II*\0", 4) == 0 || std::memcmp(b, "MM\0*", 4) == 0)) {
        return ProbeTiff(b, n, w, h);
    }
    return PictureFormat::Unknown;
}

// GIF is decoded here rather than by SDL2_image, whose GIF reader frees memory it does
// not own on some damaged files. First frame only, over a transparent canvas of the
// screen size; transparent pixels come out opaque black like every other format.
Picture DecodeGif(const uint8_t* b, size_t n, int32_t width, int32_t height) {
    auto picture = std::make_unique<Surface>(CreateDibSurface(width, height));
    if (!picture->HasPixels()) return nullptr;
    std::fill(picture->pixels.begin(), picture->pixels.end(), 0xFF000000u);
    uint32_t palette[256] = {};
    uint32_t globalColours = 0;
    size_t pos = 13;
    auto readPalette = [&](uint32_t count, uint32_t* out) {
        if (pos + size_t{3} * count > n) return false;
        for (uint32_t i = 0; i < count; ++i, pos += 3) {
            out[i] = 0xFF000000u | uint32_t{b[pos]} << 16 | uint32_t{b[pos + 1]} << 8 | b[pos + 2];
        }
        return true;
    };
    if (b[10] & 0x80) {
        globalColours = 2u << (b[10] & 7);
        if (!readPalette(globalColours, palette)) return nullptr;
    }
    int transparent = -1;
    while (pos < n) {
        const uint8_t introducer = b[pos++];
        if (introducer == 0x21) {
            if (pos >= n) return nullptr;
            const uint8_t label = b[pos++];
            if (label == 0xF9 && pos + 5 <= n && b[pos] == 4) {
                transparent = (b[pos + 1] & 1) ? b[pos + 4] : -1;
            }
            while (pos < n && b[pos] != 0) pos += size_t{b[pos]} + 1;
            ++pos;
            continue;
        }
        if (introducer != 0x2C || pos + 9 > n) return nullptr;
        const int32_t left = static_cast<int32_t>(Le16(b + pos));
        const int32_t top = static_cast<int32_t>(Le16(b + pos + 2));
        const int32_t w = static_cast<int32_t>(Le16(b + pos + 4));
        const int32_t h = static_cast<int32_t>(Le16(b + pos + 6));
        const uint8_t flags = b[pos + 8];
        pos += 9;
        uint32_t colours = globalColours;
        uint32_t local[256];
        const uint32_t* table = palette;
        if (flags & 0x80) {
            colours = 2u << (flags & 7);
            if (!readPalette(colours, local)) return nullptr;
            table = local;
        }
        if (pos >= n) return nullptr;
        const int minCodeSize = b[pos++];
        if (minCodeSize < 1 || minCodeSize > 11) return nullptr;
        // Index rows in decoding order; interlaced frames are put in place below.
        std::vector<uint8_t> indices(static_cast<size_t>(w) * h, 0);
        std::vector<bool> written(indices.size(), false);
        std::vector<uint16_t> prefix(4096);
        std::vector<uint8_t> suffix(4096), stack(4097);
        const int clear = 1 << minCodeSize;
        int codeSize = minCodeSize + 1, next = clear + 2, old = -1, first = 0;
        uint32_t bits = 0;
        int bitCount = 0;
        size_t out = 0;
        bool done = false;
        bool cut = false;
        while (!done && pos < n && b[pos] != 0) {
            cut = pos + 1 + b[pos] > n;
            const size_t blockEnd = std::min(n, pos + 1 + b[pos]);
            for (++pos; pos < blockEnd && !done; ++pos) {
                bits |= uint32_t{b[pos]} << bitCount;
                bitCount += 8;
                while (bitCount >= codeSize && !done) {
                    int code = static_cast<int>(bits & ((1u << codeSize) - 1));
                    bits >>= codeSize;
                    bitCount -= codeSize;
                    if (code == clear) {
                        codeSize = minCodeSize + 1;
                        next = clear + 2;
                        old = -1;
                        continue;
                    }
                    if (code == clear + 1 || code > next || (old < 0 && code >= clear)) {
                        done = true;
                        break;
                    }
                    const int in = code;
                    int depth = 0;
                    if (old >= 0 && code == next) {
                        stack[depth++] = static_cast<uint8_t>(first);
                        code = old;
                    }
                    while (code >= clear) {  // prefixes always point lower: this ends
                        stack[depth++] = suffix[code];
                        code = prefix[code];
                    }
                    first = code;
                    stack[depth++] = static_cast<uint8_t>(code);
                    while (depth > 0 && out < indices.size()) {
                        written[out] = true;
                        indices[out++] = stack[--depth];
                    }
                    if (old >= 0 && next < 4096) {
                        prefix[next] = static_cast<uint16_t>(old);
                        suffix[next] = static_cast<uint8_t>(first);
                        ++next;
                        if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
                    }
                    old = in;
                    if (out >= indices.size()) done = true;
                }
            }
            pos = blockEnd;
        }
        // A file that ends inside the picture's data is refused, as a cut PNG or JPEG is,
        // rather than shown in part.
        if (!done && (cut || pos >= n)) return nullptr;
        // Decoded row i lands on rows[i]; interlaced frames come in four passes.
        std::vector<int32_t> rows;
        rows.reserve(static_cast<size_t>(h));
        if (flags & 0x40) {
            static constexpr int32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
            for (int p = 0; p < 4; ++p) {
                for (int32_t y = kStart[p]; y < h; y += kStep[p]) rows.push_back(y);
            }
        } else {
            for (int32_t y = 0; y < h; ++y) rows.push_back(y);
        }
        for (int32_t i = 0; i < h; ++i) {
            const int32_t y = rows[static_cast<size_t>(i)];
            if (top + y >= height) continue;
            for (int32_t x = 0; x < w && left + x < width; ++x) {
                const size_t k = static_cast<size_t>(i) * w + x;
                if (!written[k] || indices[k] == transparent || indices[k] >= colours) continue;
                picture->At(left + x, top + y) = table[indices[k]];
            }
        }
        return picture;
    }
    return nullptr;
}

// One opaque pixel from a decoded one; `p` as it lies in memory for the CMYK case (the
// four bytes libjpeg wrote) and as ARGB8888 otherwise.
uint32_t OpaquePixel(uint32_t p, Samples samples) {
    const auto scaled = [](uint32_t value, uint32_t by) { return (value * by + 127) / 255; };
    switch (samples) {
        case Samples::InvertedCmyk: {
            const auto* bytes = reinterpret_cast<const uint8_t*>(&p);
            const uint32_t k = bytes[3];
            return 0xFF000000u | scaled(bytes[0], k) << 16 | scaled(bytes[1], k) << 8 |
                   scaled(bytes[2], k);
        }
        case Samples::StraightAlpha:
            break;
    }
    const uint32_t a = p >> 24;
    if (a == 255) return p;
    // Over opaque black: each colour scaled by its coverage.
    return 0xFF000000u | scaled((p >> 16) & 0xFF, a) << 16 | scaled((p >> 8) & 0xFF, a) << 8 |
           scaled(p & 0xFF, a);
}

// PNG is read with libpng directly rather than through SDL2_image, which leaves libpng's
// console messages on: a damaged file must not print a nameless line for the audience.
// The transformations are SDL2_image's: 8 bits a channel, palettes and grey expanded,
// tRNS as alpha, no gamma correction.
struct PngReader {
    const uint8_t* head = nullptr;  // the first bytes, already in memory
    size_t headSize = 0;
    const PictureReader* rest = nullptr;  // the bytes after them, when not all are in memory
    size_t size = 0;
    size_t position = 0;
    char message[160] = {};
};

void ReadPngBytes(png_structp png, png_bytep out, size_t count) {
    auto* reader = static_cast<PngReader*>(png_get_io_ptr(png));
    if (count > reader->size - reader->position) png_error(png, "the file ends too early");
    if (reader->position < reader->headSize) {
        const size_t fromHead = std::min(count, reader->headSize - reader->position);
        std::memcpy(out, reader->head + reader->position, fromHead);
        reader->position += fromHead;
        out += fromHead;
        count -= fromHead;
    }
    if (count == 0) return;
    if (!reader->rest || (*reader->rest)(out, count) != count) {
        png_error(png, "the file could not be read to its end");
    }
    reader->position += count;
}

void PngError(png_structp png, png_const_charp message) {
    auto* reader = static_cast<PngReader*>(png_get_error_ptr(png));
    std::snprintf(reader->message, sizeof reader->message, "%s", message);
    png_longjmp(png, 1);
}

void PngWarning(png_structp, png_const_charp) {}

// Reads the header and sets the transformations; false on damage. Only plain data lives
// here, as libpng leaves by longjmp.
bool ReadPngHeader(png_structp png, png_infop info, png_uint_32& width, png_uint_32& height,
                   int& passes) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    int depth = 0, colour = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
    png_set_strip_16(png);
    png_set_packing(png);
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    png_set_bgr(png);  // 0xAARRGGBB words are bytes B, G, R, A
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    return png_get_rowbytes(png, info) == size_t{width} * 4;
}

using Clock = PictureDecoder::Clock;

// A picture whose rows come into being as they are decoded (ReachRow): 64 MB of pixels
// zeroed at once would hold a slice of work for tens of milliseconds. The memory is
// reserved whole, so rows never move.
Picture PictureToFill(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0 || width > kMaxSurfaceSide || height > kMaxSurfaceSide) {
        return nullptr;
    }
    auto picture = std::make_unique<Surface>();
    picture->width = width;
    picture->height = height;
    picture->pixels.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
    return picture;
}

// Makes row `y` and those before it part of the picture, a band of rows at a time.
void ReachRow(Surface& picture, int32_t y) {
    const size_t width = static_cast<size_t>(picture.width);
    if (picture.pixels.size() > static_cast<size_t>(y) * width) return;
    constexpr int32_t kBand = 32;
    picture.pixels.resize(static_cast<size_t>(std::min(y + kBand, picture.height)) * width);
}

// A PNG on its way: libpng's state and how far the rows have come. An interlaced file
// passes over every row seven times; a row is final in the last pass.
struct PngDecode {
    PngReader reader;
    png_structp png = nullptr;
    png_infop info = nullptr;
    Picture picture;
    int passes = 1;
    int pass = 0;
    int32_t row = 0;

    PngDecode() = default;
    PngDecode(const PngDecode&) = delete;
    PngDecode& operator=(const PngDecode&) = delete;
    ~PngDecode() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

// The header and the picture to decode into; false on damage.
bool StartPng(PngDecode& d) {
    d.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d.reader, PngError, PngWarning);
    if (!d.png) return false;
    d.info = png_create_info_struct(d.png);
    if (!d.info) return false;
    png_set_read_fn(d.png, &d.reader, ReadPngBytes);
    // The header was checked for size before: the limits are the same.
    png_set_user_limits(d.png, kMaxSurfaceSide, kMaxSurfaceSide);
    png_uint_32 width = 0, height = 0;
    if (!ReadPngHeader(d.png, d.info, width, height, d.passes)) return false;
    d.picture = PictureToFill(static_cast<int32_t>(width), static_cast<int32_t>(height));
    return d.picture != nullptr;
}

// Rows until the last or the deadline, one row at least; false on damage. Progress lives
// in `d` alone, as libpng leaves by longjmp.
bool ReadPngRows(PngDecode& d, Clock::time_point deadline) {
    if (setjmp(png_jmpbuf(d.png))) return false;
    Surface& picture = *d.picture;
    while (d.pass < d.passes) {
        ReachRow(picture, d.row);
        uint32_t* row = picture.Row(d.row);
        png_read_row(d.png, reinterpret_cast<png_bytep>(row), nullptr);
        if (d.pass == d.passes - 1) {
            for (int32_t x = 0; x < picture.width; ++x) {
                row[x] = OpaquePixel(row[x], Samples::StraightAlpha);
            }
        }
        if (++d.row == picture.height) {
            d.row = 0;
            ++d.pass;
        }
        if (Clock::now() >= deadline) break;
    }
    return true;
}

// JPEG is read with libjpeg directly into the picture's rows: through SDL2_image a large
// photograph was decoded into a surface of its own and converted into another before it
// reached ours. Its bytes come as they are needed, like a PNG's, through a source that
// suspends libjpeg whenever what it holds is used up: the decoder then gives its thread
// back or is handed the next bytes, which is what lets a progressive file's scans (taken
// in whole before the first row) be decoded a part at a time.
struct JpegSource {
    jpeg_source_mgr manager{};  // first: libjpeg hands its address back
    const PictureReader* rest = nullptr;
    size_t restSize = 0;
    size_t skip = 0;  // bytes to pass over that libjpeg skipped beyond what it held
    std::vector<uint8_t> buffer;
};

constexpr size_t kJpegChunk = 16384;

struct JpegFailure {
    jpeg_error_mgr manager{};  // first: libjpeg hands its address back
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX] = {};
};

[[noreturn]] void JpegFail(j_common_ptr info) {
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    info->err->format_message(info, failure->message);
    std::longjmp(failure->jump, 1);
}

void JpegQuiet(j_common_ptr) {}

// A progressive file may repeat its scans without end, each a pass over the whole
// picture: far more than any encoder writes (ten or so) is refused rather than decoded
// for minutes.
constexpr int kMaxJpegScans = 200;

void LimitJpegScans(j_common_ptr info) {
    const auto* decoder = reinterpret_cast<j_decompress_ptr>(info);
    if (!info->is_decompressor || decoder->input_scan_number <= kMaxJpegScans) return;
    auto* failure = reinterpret_cast<JpegFailure*>(info->err);
    std::snprintf(failure->message, sizeof failure->message, "more than %d scans", kMaxJpegScans);
    std::longjmp(failure->jump, 1);
}

void JpegNothing(j_decompress_ptr) {}

boolean SuspendJpeg(j_decompress_ptr) {
    return FALSE;
}

void SkipJpegBytes(j_decompress_ptr info, long count) {
    auto* source = reinterpret_cast<JpegSource*>(info->src);
    if (count <= 0) return;
    const auto wanted = static_cast<size_t>(count);
    jpeg_source_mgr& m = source->manager;
    if (wanted <= m.bytes_in_buffer) {
        m.next_input_byte += wanted;
        m.bytes_in_buffer -= wanted;
        return;
    }
    source->skip += wanted - m.bytes_in_buffer;
    m.next_input_byte += m.bytes_in_buffer;
    m.bytes_in_buffer = 0;
}

// After a suspension: what libjpeg has not taken yet stays at the front (it backs up to
// the start of the unit it was reading), the next bytes of the file follow. False at the
// end of the file or on a read error.
bool RefillJpeg(JpegSource& s) {
    jpeg_source_mgr& m = s.manager;
    while (s.skip > 0) {
        const size_t wanted = std::min({s.skip, s.restSize, kJpegChunk});
        s.buffer.resize(std::max(s.buffer.size(), kJpegChunk));
        const size_t got = wanted > 0 && s.rest ? (*s.rest)(s.buffer.data(), wanted) : 0;
        if (got == 0) return false;
        s.skip -= got;
        s.restSize -= got;
    }
    const size_t left = m.bytes_in_buffer;
    const size_t wanted = std::min(s.restSize, kJpegChunk);
    if (wanted == 0 || !s.rest) return false;
    // The bytes left may lie in the buffer itself: moved, not copied.
    const size_t from = left > 0 ? static_cast<size_t>(m.next_input_byte - s.buffer.data()) : 0;
    if (from > 0) std::memmove(s.buffer.data(), s.buffer.data() + from, left);
    s.buffer.resize(left + wanted);
    const size_t got = (*s.rest)(s.buffer.data() + left, wanted);
    if (got == 0) return false;
    s.restSize -= got;
    m.next_input_byte = s.buffer.data();
    m.bytes_in_buffer = left + got;
    return true;
}

bool IsJpeg(const uint8_t* bytes, size_t size) {
    return size >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

std::string TooLarge(int64_t w, int64_t h);

// A JPEG on its way; libjpeg's state points into it, so it never moves.
struct JpegDecode {
    enum class Stage { Header, Start, Rows, Done };

    JpegSource source;
    JpegFailure failure;
    jpeg_decompress_struct info{};
    jpeg_progress_mgr progress{};
    Picture picture;
    bool inks = false;       // four inks of a CMYK or YCCK file, 255 = no ink
    bool tooLarge = false;   // over the limit even at 1/8: refused for its size, not damaged
    unsigned reducedBy = 1;  // decoded at 1/reducedBy of its size
    Stage stage = Stage::Header;

    JpegDecode() {
        source.manager.init_source = JpegNothing;
        source.manager.fill_input_buffer = SuspendJpeg;
        source.manager.skip_input_data = SkipJpegBytes;
        source.manager.resync_to_restart = jpeg_resync_to_restart;
        source.manager.term_source = JpegNothing;
        info.err = jpeg_std_error(&failure.manager);
        failure.manager.error_exit = JpegFail;
        failure.manager.output_message = JpegQuiet;  // never a nameless line on the console
        jpeg_create_decompress(&info);
        progress.progress_monitor = LimitJpegScans;
        info.progress = &progress;
        info.src = &source.manager;
    }
    JpegDecode(const JpegDecode&) = delete;
    JpegDecode& operator=(const JpegDecode&) = delete;
    ~JpegDecode() { jpeg_destroy_decompress(&info); }
};

// Decodes as far as the bytes held or the deadline allow, a row at least once the rows
// have begun; `hungry` when libjpeg wants more bytes. False on damage or a size past the
// limits. Progress lives in `d` alone, as libjpeg leaves by longjmp.
bool RunJpeg(JpegDecode& d, Clock::time_point deadline, bool& hungry) {
    if (setjmp(d.failure.jump)) return false;
    hungry = false;
    jpeg_decompress_struct& info = d.info;
    if (d.stage == JpegDecode::Stage::Header) {
        if (jpeg_read_header(&info, TRUE) == JPEG_SUSPENDED) {
            hungry = true;
            return true;
        }
        const int64_t w = info.image_width;
        const int64_t h = info.image_height;
        if (!SizeFits(w, h)) {
            // Too big whole, a JPEG decodes at 1/2, 1/4 or 1/8 of its size for little more
            // than the cost of the smaller picture, and sharp.
            for (const unsigned by : {2u, 4u, 8u}) {
                if (SizeFits((w + by - 1) / by, (h + by - 1) / by)) {
                    d.reducedBy = by;
                    break;
                }
            }
            if (d.reducedBy == 1) {
                d.tooLarge = true;
                return false;
            }
            info.scale_num = 1;
            info.scale_denom = d.reducedBy;
        }
        d.inks = info.num_components == 4;
        info.out_color_space = d.inks ? JCS_CMYK : JCS_EXT_BGRA;  // B, G, R, A bytes
        d.stage = JpegDecode::Stage::Start;
    }
    if (d.stage == JpegDecode::Stage::Start) {
        if (!jpeg_start_decompress(&info)) {
            hungry = true;
            return true;
        }
        const unsigned by = d.reducedBy;
        if (info.output_width != (info.image_width + by - 1) / by ||
            info.output_height != (info.image_height + by - 1) / by || info.output_components != 4)
            return false;
        d.picture = PictureToFill(static_cast<int32_t>(info.output_width),
                                  static_cast<int32_t>(info.output_height));
        if (!d.picture) return false;
        d.stage = JpegDecode::Stage::Rows;
    }
    while (info.output_scanline < info.output_height) {
        const auto y = static_cast<int32_t>(info.output_scanline);
        ReachRow(*d.picture, y);
        uint32_t* row = d.picture->Row(y);
        auto* samples = reinterpret_cast<JSAMPROW>(row);
        if (jpeg_read_scanlines(&info, &samples, 1) != 1) {
            hungry = true;
            return true;
        }
        if (d.inks) {
            for (int32_t x = 0; x < d.picture->width; ++x) {
                row[x] = OpaquePixel(row[x], Samples::InvertedCmyk);
            }
        }
        if (Clock::now() >= deadline) return true;
    }
    d.stage = JpegDecode::Stage::Done;
    return true;
}

// TIFF is read with libtiff directly into the picture's rows, from the bytes in memory:
// through SDL2_image it came in a surface of its own first.
struct TiffBytes {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

tmsize_t ReadTiffBytes(thandle_t handle, void* out, tmsize_t count) {
    auto* in = static_cast<TiffBytes*>(handle);
    if (count <= 0 || in->position >= in->size) return 0;
    const uint64_t n = std::min<uint64_t>(uint64_t(count), in->size - in->position);
    std::memcpy(out, in->bytes + in->position, size_t(n));
    in->position += n;
    return tmsize_t(n);
}

tmsize_t WriteNoTiffBytes(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t SeekTiffBytes(thandle_t handle, toff_t offset, int whence) {
    auto* in = static_cast<TiffBytes*>(handle);
    const uint64_t base = whence == SEEK_CUR ? in->position : whence == SEEK_END ? in->size : 0;
    if (offset > UINT64_MAX - base) return toff_t(-1);
    in->position = base + offset;  // past the end is allowed; reads there give nothing
    return in->position;
}

int CloseTiffBytes(thandle_t) {
    return 0;
}

toff_t TiffBytesSize(thandle_t handle) {
    return static_cast<TiffBytes*>(handle)->size;
}

// libtiff composes over black as it converts (associated alpha): the alpha is dropped.
Picture DecodeTiff(const uint8_t* bytes, size_t size, int64_t width, int64_t height,
                   std::string* why) {
    // libtiff prints its warnings and errors on the console unless told otherwise
    // (process-wide, and every call sets the same): no nameless line for an audience.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    TiffBytes in{bytes, size};
    TIFF* tiff = TIFFClientOpen("picture", "rm", &in, ReadTiffBytes, WriteNoTiffBytes,
                                SeekTiffBytes, CloseTiffBytes, TiffBytesSize, nullptr, nullptr);
    Picture picture;
    uint32_t w = 0, h = 0;
    // The probe read the first directory's size; libtiff must agree with it.
    if (tiff && TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) == 1 &&
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) == 1 && w == width && h == height) {
        picture = std::make_unique<Surface>(CreateDibSurface(int32_t(w), int32_t(h)));
        if (!picture->HasPixels() || TIFFReadRGBAImageOriented(tiff, w, h, picture->pixels.data(),
                                                               ORIENTATION_TOPLEFT, 0) != 1) {
            picture.reset();
        }
    }
    if (tiff) TIFFClose(tiff);
    if (!picture) {
        if (why) *why = "damaged TIFF";
        return nullptr;
    }
    // Bytes R, G, B, A as libtiff packs them; ours are B, G, R, A.
    for (uint32_t& p : picture->pixels) {
        p = 0xFF000000u | TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
    }
    return picture;
}

std::string TooLarge(int64_t w, int64_t h) {
    return std::to_string(w) + " x " + std::to_string(h) + " pixels: pictures are at most " +
           std::to_string(kMaxSurfaceSide) + " pixels a side and 4096 x 4096 in all";
}

// The decoder's surface converted straight into a picture's pixels, which SDL sees as an
// ARGB8888 surface of its own: no converted copy of the whole picture in between. A
// colour-keyed surface (whose key a conversion turns into alpha) goes the long way.
Picture ConvertedIntoPicture(SDL_Surface* decoded) {
    if (!SizeFits(decoded->w, decoded->h)) return nullptr;
    auto picture = std::make_unique<Surface>(CreateDibSurface(decoded->w, decoded->h));
    if (!picture->HasPixels()) return nullptr;
    SDL_Surface* source = decoded;
    if (SDL_HasColorKey(decoded)) {
        source = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
        if (!source) return nullptr;
    }
    SDL_Surface* target =
        SDL_CreateRGBSurfaceWithFormatFrom(picture->pixels.data(), picture->width, picture->height,
                                           32, picture->width * 4, SDL_PIXELFORMAT_ARGB8888);
    const bool copied = target && SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE) == 0 &&
                        SDL_BlitSurface(source, nullptr, target, nullptr) == 0;
    SDL_FreeSurface(target);
    if (source != decoded) SDL_FreeSurface(source);
    return copied ? std::move(picture) : nullptr;
}

// GIF, BMP and TIFF, decoded whole from bytes in memory.
Picture DecodeOther(const uint8_t* bytes, size_t size, PictureFormat format, int64_t w, int64_t h,
                    std::string& why) {
    if (format == PictureFormat::Gif) {
        Picture gif = DecodeGif(bytes, size, static_cast<int32_t>(w), static_cast<int32_t>(h));
        if (!gif) why = "damaged GIF";
        return gif;
    }
    if (format == PictureFormat::Tiff) return DecodeTiff(bytes, size, w, h, &why);
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, static_cast<int>(size));
    if (!rw) {
        why = SDL_GetError();
        return nullptr;
    }
    SDL_Surface* decoded = IMG_LoadBMP_RW(rw);  // what is left: BMP
    SDL_RWclose(rw);
    if (!decoded) {
        why = "damaged BMP: " + std::string(SDL_GetError());
        return nullptr;
    }
    Picture picture = ConvertedIntoPicture(decoded);
    SDL_FreeSurface(decoded);
    if (!picture) {
        why = std::string("cannot convert it: ") + SDL_GetError();
        return nullptr;
    }
    for (uint32_t& p : picture->pixels) p = OpaquePixel(p, Samples::StraightAlpha);
    return picture;
}

}  // namespace

struct PictureDecoder::State {
    // The bytes: all in memory, or read in order from `read` after the first ones in `head`.
    const uint8_t* memory = nullptr;
    PictureReader read;
    size_t size = 0;
    std::array<uint8_t, 64> head{};

    std::unique_ptr<PngDecode> png;
    std::unique_ptr<JpegDecode> jpeg;
    bool started = false;
    bool done = false;
    Picture picture;
    std::string why;

    void Refuse(std::string reason) {
        done = true;
        why = std::move(reason);
    }
    void Finish(Picture result) {
        done = true;
        picture = std::move(result);
    }
    void Start();
    void StartFromMemory();
    void StartFromReader();
    void ContinuePng(Clock::time_point deadline);
    void ContinueJpeg(Clock::time_point deadline);
};

void PictureDecoder::State::Start() {
    started = true;
    if ((memory == nullptr && !read) || size == 0) return Refuse("the entry is empty");
    if (size > INT32_MAX) return Refuse("the file is over 2 GB");
    if (memory) return StartFromMemory();
    StartFromReader();
}

void PictureDecoder::State::StartFromMemory() {
    if (IsJpeg(memory, size)) {
        jpeg = std::make_unique<JpegDecode>();
        jpeg->source.manager.next_input_byte = memory;
        jpeg->source.manager.bytes_in_buffer = size;
        return;
    }
    int64_t w = 0, h = 0;
    const PictureFormat format = ProbePicture(memory, size, w, h);
    if (format == PictureFormat::Unknown) {
        return Refuse("not a PNG, JPEG, GIF, BMP or TIFF picture, or its header is damaged");
    }
    if (!SizeFits(w, h)) return Refuse(TooLarge(w, h));
    if (format == PictureFormat::Png) {
        png = std::make_unique<PngDecode>();
        png->reader = PngReader{memory, size, nullptr, size};
        return;
    }
    Finish(DecodeOther(memory, size, format, w, h, why));
}

void PictureDecoder::State::StartFromReader() {
    // libpng and libjpeg take the bytes as they come: of a PNG or a JPEG only the pixels
    // are ever held. The other decoders want every byte at once.
    const size_t headSize = std::min(size, head.size());
    if (read(head.data(), headSize) != headSize) return Refuse("the entry could not be read");
    if (IsJpeg(head.data(), headSize)) {
        jpeg = std::make_unique<JpegDecode>();
        JpegSource& source = jpeg->source;
        source.buffer.assign(head.begin(), head.begin() + static_cast<ptrdiff_t>(headSize));
        source.manager.next_input_byte = source.buffer.data();
        source.manager.bytes_in_buffer = headSize;
        source.rest = &read;
        source.restSize = size - headSize;
        return;
    }
    int64_t w = 0, h = 0;
    if (ProbePicture(head.data(), headSize, w, h) == PictureFormat::Png) {
        if (!SizeFits(w, h)) return Refuse(TooLarge(w, h));
        png = std::make_unique<PngDecode>();
        png->reader = PngReader{head.data(), headSize, &read, size};
        return;
    }
    const std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[size]);
    if (!bytes) return Refuse("not enough memory to read it");
    std::memcpy(bytes.get(), head.data(), headSize);
    const size_t rest = size - headSize;
    if (rest > 0 && read(bytes.get() + headSize, rest) != rest) {
        return Refuse("the entry could not be read");
    }
    std::string reason;
    Finish(DecodePicture(bytes.get(), size, &reason));
    why = std::move(reason);
}

void PictureDecoder::State::ContinuePng(Clock::time_point deadline) {
    const bool going = (png->picture || StartPng(*png)) && ReadPngRows(*png, deadline);
    if (going && png->pass < png->passes) return;
    if (going && png->picture) {
        Finish(std::move(png->picture));
    } else {
        Refuse(std::string("damaged PNG: ") +
               (png->reader.message[0] ? png->reader.message : "unreadable"));
    }
    png.reset();
}

void PictureDecoder::State::ContinueJpeg(Clock::time_point deadline) {
    JpegDecode& d = *jpeg;
    bool failed = false;
    for (;;) {
        bool hungry = false;
        if (!RunJpeg(d, deadline, hungry)) {
            failed = true;
            break;
        }
        if (d.stage == JpegDecode::Stage::Done) break;
        if (hungry && !RefillJpeg(d.source)) {
            // A cut file is refused rather than shown half grey.
            d.info.err->msg_code = JERR_INPUT_EOF;
            d.info.err->format_message(reinterpret_cast<j_common_ptr>(&d.info), d.failure.message);
            failed = true;
            break;
        }
        if (Clock::now() >= deadline) return;
    }
    if (failed && d.tooLarge) {
        Refuse(TooLarge(d.info.image_width, d.info.image_height) + ", even at 1/8 of its size");
    } else if (failed) {
        Refuse(std::string("damaged JPEG: ") +
               (d.failure.message[0] ? d.failure.message : "unreadable"));
    } else {
        if (d.reducedBy > 1) {
            why = "shown at 1/" + std::to_string(d.reducedBy) + " of its size, as " +
                  std::to_string(d.picture->width) + " x " + std::to_string(d.picture->height) +
                  ": " + TooLarge(d.info.image_width, d.info.image_height);
        }
        Finish(std::move(d.picture));
    }
    jpeg.reset();
}

PictureDecoder::PictureDecoder(PictureReader read, size_t size)
    : state_(std::make_unique<State>()) {
    state_->read = std::move(read);
    state_->size = size;
}

PictureDecoder::PictureDecoder(const uint8_t* bytes, size_t size)
    : state_(std::make_unique<State>()) {
    state_->memory = bytes;
    state_->size = size;
}

PictureDecoder::~PictureDecoder() = default;

bool PictureDecoder::Continue(Clock::time_point deadline) {
    State& s = *state_;
    if (!s.started) s.Start();
    if (s.done) return true;
    if (s.png) {
        s.ContinuePng(deadline);
    } else if (s.jpeg) {
        s.ContinueJpeg(deadline);
    }
    return s.done;
}

Picture PictureDecoder::Take(std::string* why) {
    if (why && (!state_->picture || !state_->why.empty())) *why = state_->why;
    return std::move(state_->picture);
}

Picture DecodePicture(const uint8_t* bytes, size_t size, std::string* why) {
    PictureDecoder decoder(bytes, size);
    decoder.Continue(PictureDecoder::Clock::time_point::max());
    return decoder.Take(why);
}

Picture DecodePictureFrom(const PictureReader& read, size_t size, std::string* why) {
    PictureDecoder decoder(read, size);
    decoder.Continue(PictureDecoder::Clock::time_point::max());
    return decoder.Take(why);
}

bool StartFit(PictureFit& fit, const Surface& picture, int32_t boxWidth, int32_t boxHeight) {
    fit = PictureFit{};
    const int64_t sw = picture.width;
    const int64_t sh = picture.height;
    if (boxWidth <= 0 || boxHeight <= 0 || !picture.HasPixels()) return false;
    if (sw <= boxWidth && sh <= boxHeight) return false;
    // The side that limits decides the scale; the other follows, rounded, at least 1.
    int64_t dw = boxWidth;
    int64_t dh = std::max<int64_t>(1, (sh * boxWidth + sw / 2) / sw);
    if (dh > boxHeight) {
        dh = boxHeight;
        dw = std::max<int64_t>(1, (sw * boxHeight + sh / 2) / sh);
    }
    fit.to = std::make_unique<Surface>(
        CreateDibSurface(static_cast<int32_t>(dw), static_cast<int32_t>(dh)));
    if (!fit.to->HasPixels()) {
        fit.to.reset();
        return false;
    }
    fit.from = &picture;
    fit.columns.resize(static_cast<size_t>(dw) + 1);
    for (int64_t x = 0; x <= dw; ++x) fit.columns[static_cast<size_t>(x)] = int32_t(x * sw / dw);
    fit.sums.resize(static_cast<size_t>(dw) * 3);
    return true;
}

bool ContinueFit(PictureFit& fit, std::chrono::steady_clock::time_point deadline) {
    if (!fit.to || !fit.from) return true;
    const Surface& in = *fit.from;
    Surface& out = *fit.to;
    const int64_t sh = in.height;
    const int64_t dh = out.height;
    const auto dw = static_cast<size_t>(out.width);
    while (fit.row < out.height) {
        const int64_t y = fit.row;
        // Each pixel averages the rectangle of whole pixels it covers, at least one.
        const auto top = static_cast<int32_t>(y * sh / dh);
        const auto bottom = std::max(top + 1, static_cast<int32_t>((y + 1) * sh / dh));
        std::fill(fit.sums.begin(), fit.sums.end(), uint64_t{0});
        for (int32_t row = top; row < bottom; ++row) {
            const uint32_t* pixels = in.Row(row);
            for (size_t x = 0; x < dw; ++x) {
                uint64_t* sum = &fit.sums[x * 3];
                const int32_t left = fit.columns[x];
                const int32_t right = std::max(left + 1, fit.columns[x + 1]);
                for (int32_t c = left; c < right; ++c) {
                    sum[0] += pixels[c] & 0xFF;
                    sum[1] += (pixels[c] >> 8) & 0xFF;
                    sum[2] += (pixels[c] >> 16) & 0xFF;
                }
            }
        }
        uint32_t* target = out.Row(fit.row);
        for (size_t x = 0; x < dw; ++x) {
            const int32_t left = fit.columns[x];
            const int32_t right = std::max(left + 1, fit.columns[x + 1]);
            const uint64_t n = uint64_t(right - left) * uint64_t(bottom - top);
            const uint64_t* sum = &fit.sums[x * 3];
            const auto mean = [n](uint64_t total) { return uint32_t((total + n / 2) / n); };
            target[x] = 0xFF000000u | mean(sum[2]) << 16 | mean(sum[1]) << 8 | mean(sum[0]);
        }
        ++fit.row;
        if (fit.row < out.height && std::chrono::steady_clock::now() >= deadline) return false;
    }
    return true;
}

Picture ScaledToFit(const Surface& picture, int32_t boxWidth, int32_t boxHeight) {
    PictureFit fit;
    if (!StartFit(fit, picture, boxWidth, boxHeight)) return nullptr;
    ContinueFit(fit, std::chrono::steady_clock::time_point::max());
    return std::move(fit.to);
}

}  // namespace kel
