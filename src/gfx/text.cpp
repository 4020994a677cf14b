#include "gfx/text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "platform/system.h"

namespace kel {

namespace {

// FreeType's own words for its errors, which its library may be built without.
struct FreeTypeErrorText {
    int code;
    const char* text;
};
#undef FTERRORS_H_
#define FT_ERRORDEF(e, v, s) {v, s},
#define FT_ERROR_START_LIST {
#define FT_ERROR_END_LIST \
    { 0, nullptr }        \
    }                     \
    ;
constexpr FreeTypeErrorText kFreeTypeErrors[] =
#include FT_ERRORS_H

    std::string FreeTypeError(FT_Error error) {
    for (const FreeTypeErrorText& e : kFreeTypeErrors) {
        if (e.text && e.code == error) return e.text;
    }
    return "error " + std::to_string(error);
}

// Sizes beyond this are refused (no font object): glyphs that large only exhaust memory.
constexpr int32_t kMaxFontPixels = 1024;
// A glyph whose outline is larger than this on a side is not rasterised (advance kept).
constexpr int32_t kMaxGlyphPixels = 4 * kMaxFontPixels;
// Faces read from one registered file; a collection claiming more is cut there.
constexpr FT_Long kMaxFacesPerFile = 16;

struct RegisteredFace {
    std::string family;
    std::string fullName;
    bool plain = true;  // neither bold nor italic
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    FT_Long index = 0;
};

bool SameFaceName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

void CopyName(char (&out)[32], std::string_view in) {
    const size_t n = std::min(in.size(), sizeof(out) - 1);  // longer names are cut to 31
    std::memcpy(out, in.data(), n);
    out[n] = 0;
}

}  // namespace

struct FontLibrary {
    FT_Library ft = nullptr;
    std::unique_ptr<SystemFonts> system;  // opened at the first search beyond `registered`
    std::vector<RegisteredFace> registered;
    std::vector<std::string> filesTried;  // registered (or refused) once, never again
    FontSubstituteHandler substituted;

    ~FontLibrary() {
        if (ft) FT_Done_FreeType(ft);
    }
};

struct Font {
    struct Glyph {
        bool ready = false;
        int32_t left = 0, top = 0, width = 0, rows = 0, advance = 0;
        size_t offset = 0;
        uint32_t firstRun = 0, runCount = 0;
    };
    // Consecutive inked pixels of one glyph row, all solid or all partly covered:
    // drawing walks these instead of testing every pixel of the glyph box.
    struct Run {
        uint16_t row = 0, x = 0, length = 0;
        bool solid = false;
    };

    FT_Face face = nullptr;
    std::shared_ptr<const std::vector<uint8_t>> bytes;  // memory faces read from it
    bool symbolMap = false;
    FontMetrics metrics;
    std::array<Glyph, 256> glyphs{};  // by Windows-1252 byte
    // Letters of UTF-8 texts that no Windows-1252 byte stands for.
    std::unordered_map<char32_t, Glyph> otherGlyphs;
    Glyph missing;  // a letter the face lacks: no ink, the width of its default glyph
    std::vector<uint8_t> coverage;  // all cached glyph bitmaps, one byte a pixel
    std::vector<Run> runs;          // all cached glyphs' runs, row by row

    ~Font() {
        if (face) FT_Done_Face(face);
    }
};

void FontDeleter::operator()(Font* font) const {
    delete font;
}

namespace {

// Whether the face is the one a name asks for: its family, or family and style.
bool NamesFace(FT_Face face, std::string_view name) {
    const std::string family = face->family_name ? face->family_name : "";
    const std::string style = face->style_name ? face->style_name : "";
    return SameFaceName(family, name) || SameFaceName(family + " " + style, name);
}

FT_Face OpenInstalled(FontLibrary& lib, const std::optional<InstalledFont>& file,
                      std::shared_ptr<const std::vector<uint8_t>>& bytesOut) {
    if (!file) return nullptr;
    FT_Face face = nullptr;
    if (file->bytes) {
        if (FT_New_Memory_Face(lib.ft, file->bytes->data(),
                               static_cast<FT_Long>(file->bytes->size()), file->index,
                               &face) != 0) {
            return nullptr;
        }
        bytesOut = file->bytes;
        return face;
    }
    if (FT_New_Face(lib.ft, file->path.c_str(), file->index, &face) != 0) return nullptr;
    return face;
}

// The face the name asks for among the first `count` registered faces, a plain one
// before bold or italic ones; none when none of them is it.
FT_Face OpenRegistered(FontLibrary& lib, std::string_view faceName, size_t count,
                       std::shared_ptr<const std::vector<uint8_t>>& bytesOut) {
    const RegisteredFace* best = nullptr;
    count = std::min(count, lib.registered.size());
    for (size_t i = 0; i < count; ++i) {
        const RegisteredFace& r = lib.registered[i];
        if (!SameFaceName(r.family, faceName) && !SameFaceName(r.fullName, faceName)) continue;
        if (!best || (r.plain && !best->plain)) best = &r;
    }
    if (!best) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib.ft, best->bytes->data(), static_cast<FT_Long>(best->bytes->size()),
                           best->index, &face) != 0) {
        return nullptr;
    }
    bytesOut = best->bytes;
    return face;
}

// The installed face of that name, else the one the system substitutes, else any.
FT_Face OpenSystemFace(FontLibrary& lib, std::string_view faceName,
                       std::shared_ptr<const std::vector<uint8_t>>& bytesOut) {
    if (!lib.system) lib.system = OpenSystemFonts();
    FT_Face face = OpenInstalled(lib, lib.system->Find(faceName), bytesOut);
    if (!face) face = OpenInstalled(lib, lib.system->AnyFace(), bytesOut);
    if (face && lib.substituted && !NamesFace(face, faceName)) {
        lib.substituted(faceName, face->family_name ? face->family_name : "");
    }
    return face;
}

// Sizes the face so that a positive height is the cell height (win ascent + descent)
// and a negative one the em height, as GDI does.
bool SizeFace(Font& font, int32_t height) {
    FT_Face face = font.face;
    if (!FT_IS_SCALABLE(face)) {
        if (face->num_fixed_sizes <= 0) return false;
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            if (std::abs(face->available_sizes[i].height - std::abs(height)) <
                std::abs(face->available_sizes[best].height - std::abs(height))) {
                best = i;
            }
        }
        if (FT_Select_Size(face, best) != 0) return false;
        font.metrics.ascent = static_cast<int32_t>(face->size->metrics.ascender >> 6);
        font.metrics.descent = static_cast<int32_t>(-(face->size->metrics.descender >> 6));
        font.metrics.cellHeight = font.metrics.ascent + font.metrics.descent;
        return true;
    }
    const double unitsPerEm = face->units_per_EM > 0 ? face->units_per_EM : 2048.0;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    double winAscent = 0, winDescent = 0;
    if (os2 && os2->version != 0xFFFFu && os2->usWinAscent + os2->usWinDescent > 0) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    } else if (hhea && hhea->Ascender - hhea->Descender > 0) {
        winAscent = hhea->Ascender;
        winDescent = -hhea->Descender;
    } else {
        winAscent = face->ascender;
        winDescent = -face->descender;
    }
    if (winAscent + winDescent <= 0) {
        winAscent = unitsPerEm * 0.8;
        winDescent = unitsPerEm * 0.2;
    }
    const double winSum = winAscent + winDescent;
    double scale = 0;  // pixels per font unit
    if (height > 0) {
        scale = height / winSum;
        font.metrics.cellHeight = height;
        font.metrics.ascent = static_cast<int32_t>(std::lround(winAscent * scale));
        font.metrics.descent = height - font.metrics.ascent;
    } else {
        scale = -static_cast<double>(height) / unitsPerEm;
        font.metrics.ascent = static_cast<int32_t>(std::lround(winAscent * scale));
        font.metrics.descent = static_cast<int32_t>(std::lround(winDescent * scale));
        font.metrics.cellHeight = font.metrics.ascent + font.metrics.descent;
    }
    if (hhea) {
        const double gap = hhea->Line_Gap - (winSum - (hhea->Ascender - hhea->Descender));
        font.metrics.externalLeading =
            static_cast<int32_t>(std::lround(std::max(0.0, gap) * scale));
    }
    const FT_Long em26 = std::max<FT_Long>(64, std::lround(unitsPerEm * scale * 64));
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, 0, em26, 0, 0};
    return FT_Request_Size(face, &request) == 0;
}

bool SizeAllowed(int32_t cellHeight) {
    return cellHeight != 0 && cellHeight <= kMaxFontPixels && cellHeight >= -kMaxFontPixels;
}

// The font of the slot's size over the face, which it takes over; none without a face
// or when the face cannot take the size.
std::unique_ptr<Font, FontDeleter> MakeFont(FT_Face face,
                                            std::shared_ptr<const std::vector<uint8_t>> bytes,
                                            int32_t cellHeight) {
    if (!face) return nullptr;
    std::unique_ptr<Font, FontDeleter> font(new Font);
    font->face = face;
    font->bytes = std::move(bytes);
    if (FT_Select_Charmap(font->face, FT_ENCODING_UNICODE) != 0) {
        font->symbolMap = FT_Select_Charmap(font->face, FT_ENCODING_MS_SYMBOL) == 0;
    }
    if (!SizeFace(*font, cellHeight)) return nullptr;
    return font;
}

std::unique_ptr<Font, FontDeleter> RegisteredFont(FontLibrary& lib, const FontSlot& slot,
                                                  size_t count) {
    std::shared_ptr<const std::vector<uint8_t>> bytes;
    FT_Face face = OpenRegistered(lib, slot.faceName, count, bytes);
    return MakeFont(face, std::move(bytes), slot.cellHeight);
}

void AppendRuns(Font& font, Font::Glyph& glyph) {
    glyph.firstRun = static_cast<uint32_t>(font.runs.size());
    for (int32_t y = 0; y < glyph.rows; ++y) {
        const uint8_t* row =
            font.coverage.data() + glyph.offset + static_cast<size_t>(y) * glyph.width;
        int32_t x = 0;
        while (x < glyph.width) {
            if (row[x] == 0) {
                ++x;
                continue;
            }
            const bool solid = row[x] == 255;
            const int32_t start = x;
            while (x < glyph.width && row[x] != 0 && (row[x] == 255) == solid) ++x;
            font.runs.push_back({static_cast<uint16_t>(y), static_cast<uint16_t>(start),
                                 static_cast<uint16_t>(x - start), solid});
        }
    }
    glyph.runCount = static_cast<uint32_t>(font.runs.size()) - glyph.firstRun;
}

const Font::Glyph& MissingGlyph(Font& font) {
    Font::Glyph& glyph = font.missing;
    if (glyph.ready) return glyph;
    glyph.ready = true;
    if (FT_Load_Glyph(font.face, 0, FT_LOAD_DEFAULT) != 0) return glyph;
    glyph.advance = static_cast<int32_t>(std::clamp<FT_Pos>((font.face->glyph->advance.x + 32) >> 6,
                                                            -kMaxGlyphPixels, kMaxGlyphPixels));
    return glyph;
}

// Renders the face's glyph `index` into the cache. A letter the face has no glyph
// for shows nothing, never the default glyph's box, and keeps the default width.
const Font::Glyph& LoadGlyph(Font& font, Font::Glyph& glyph, FT_UInt index) {
    glyph.ready = true;
    FT_Face face = font.face;
    if (index == 0) {
        glyph.advance = MissingGlyph(font).advance;
        return glyph;
    }
    if (FT_Load_Glyph(face, index, FT_LOAD_DEFAULT) != 0) return glyph;
    FT_GlyphSlot g = face->glyph;
    glyph.advance = static_cast<int32_t>(
        std::clamp<FT_Pos>((g->advance.x + 32) >> 6, -kMaxGlyphPixels, kMaxGlyphPixels));
    if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
        FT_BBox box;
        FT_Outline_Get_CBox(&g->outline, &box);
        if ((box.xMax - box.xMin) / 64 > kMaxGlyphPixels ||
            (box.yMax - box.yMin) / 64 > kMaxGlyphPixels) {
            return glyph;
        }
    }
    if (g->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) != 0) {
        return glyph;
    }
    const FT_Bitmap& bm = g->bitmap;
    if (bm.width == 0 || bm.rows == 0 || bm.width > static_cast<unsigned>(kMaxGlyphPixels) ||
        bm.rows > static_cast<unsigned>(kMaxGlyphPixels)) {
        return glyph;
    }
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.pixel_mode != FT_PIXEL_MODE_MONO) return glyph;
    glyph.left = g->bitmap_left;
    glyph.top = g->bitmap_top;
    glyph.width = static_cast<int32_t>(bm.width);
    glyph.rows = static_cast<int32_t>(bm.rows);
    glyph.offset = font.coverage.size();
    font.coverage.resize(glyph.offset + static_cast<size_t>(bm.width) * bm.rows);
    const int grays = bm.num_grays > 1 ? bm.num_grays - 1 : 255;
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch;
        uint8_t* out = font.coverage.data() + glyph.offset + static_cast<size_t>(y) * bm.width;
        for (unsigned x = 0; x < bm.width; ++x) {
            if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
                out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
            } else {
                out[x] = static_cast<uint8_t>(std::min(255, row[x] * 255 / grays));
            }
        }
    }
    AppendRuns(font, glyph);
    return glyph;
}

const Font::Glyph& LoadByteGlyph(Font& font, uint8_t byte) {
    if (DrawsNothing(CodePointFromWindows1252(byte))) {  // no ink, no advance
        font.glyphs[byte].ready = true;
        return font.glyphs[byte];
    }
    FT_UInt index = FT_Get_Char_Index(font.face, CodePointFromWindows1252(byte));
    if (index == 0 && font.symbolMap) index = FT_Get_Char_Index(font.face, 0xF000u + byte);
    return LoadGlyph(font, font.glyphs[byte], index);
}

// Kept apart from LoadGlyph so the cached case inlines into the per-byte loops.
inline const Font::Glyph& GlyphFor(Font& font, uint8_t byte) {
    const Font::Glyph& glyph = font.glyphs[byte];
    return glyph.ready ? glyph : LoadByteGlyph(font, byte);
}

// A letter of the code page shares the byte's glyph, so a page reads the same in
// either encoding down to the pixel.
const Font::Glyph& GlyphForCodePoint(Font& font, char32_t codePoint) {
    if (codePoint == kNoCodePoint || codePoint > 0x10FFFF) return MissingGlyph(font);
    const int32_t byte = Windows1252FromCodePoint(codePoint);
    if (byte >= 0) return GlyphFor(font, static_cast<uint8_t>(byte));
    Font::Glyph& glyph = font.otherGlyphs[codePoint];
    if (glyph.ready) return glyph;
    return LoadGlyph(font, glyph, FT_Get_Char_Index(font.face, codePoint));
}

// The glyph of the letter at text[i] (i < size), moving i past it. Windows-1252 is
// one byte a letter; in UTF-8 a byte that starts no well-formed sequence is a letter
// the font lacks. The byte case stays inline in the per-letter loops, and the encoding
// is a template argument so a Windows-1252 loop tests nothing more than it did.
template <TextEncoding kEncoding>
inline const Font::Glyph& NextGlyph(Font& font, const char* text, size_t size, size_t& i) {
    const auto byte = static_cast<uint8_t>(text[i]);
    if (kEncoding == TextEncoding::Windows1252 || byte < 0x80) {
        ++i;
        return GlyphFor(font, byte);
    }
    const Letter letter = DecodeLetter(text + i, size - i, TextEncoding::Utf8);
    i += static_cast<size_t>(letter.length);
    return GlyphForCodePoint(font, letter.codePoint);
}

// A pixel of partial glyph coverage c in colour rgb over d; the fourth byte becomes 0.
inline uint32_t BlendGlyphPixel(uint32_t d, uint32_t rgb, uint32_t c) {
    const uint32_t inv = 255 - c;
    const uint32_t b = ((rgb & 0xFF) * c + (d & 0xFF) * inv + 127) / 255;
    const uint32_t g = (((rgb >> 8) & 0xFF) * c + ((d >> 8) & 0xFF) * inv + 127) / 255;
    const uint32_t r = (((rgb >> 16) & 0xFF) * c + ((d >> 16) & 0xFF) * inv + 127) / 255;
    return b | (g << 8) | (r << 16);
}

// Runs are a few pixels long; a general fill spends more on setting up than on storing.
// Four pixels a step, the same steps with or without SSE2, so the tail is the same too.
inline void FillShort(uint32_t* dst, size_t count, uint32_t pixel) {
#if defined(__SSE2__)
    const __m128i four = _mm_set1_epi32(static_cast<int32_t>(pixel));
#endif
    for (; count >= 4; count -= 4, dst += 4) {
#if defined(__SSE2__)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), four);
#else
        dst[0] = pixel;
        dst[1] = pixel;
        dst[2] = pixel;
        dst[3] = pixel;
#endif
    }
    switch (count & 3) {
        case 3:
            dst[2] = pixel;
            [[fallthrough]];
        case 2:
            dst[1] = pixel;
            [[fallthrough]];
        case 1:
            dst[0] = pixel;
            break;
        default:
            break;
    }
}

struct ClipBox {
    int64_t left, top, right, bottom;
};

template <TextEncoding kEncoding>
void DrawRun(Surface& surface, const Font& chosen, int64_t x, int64_t baseline, const char* text,
             int32_t length, ClipBox clip) {
    if (!surface.HasPixels() || !text || length <= 0) return;
    Font& font = const_cast<Font&>(chosen);  // the glyph cache fills on first use
    clip.left = std::max<int64_t>(clip.left, 0);
    clip.top = std::max<int64_t>(clip.top, 0);
    clip.right = std::min<int64_t>(clip.right, surface.width);
    clip.bottom = std::min<int64_t>(clip.bottom, surface.height);
    if (surface.clipped) {
        const PixelRect& c = surface.clip;
        clip.left = std::max<int64_t>(clip.left, c.x);
        clip.top = std::max<int64_t>(clip.top, c.y);
        clip.right = std::min<int64_t>(clip.right, int64_t{c.x} + c.w);
        clip.bottom = std::min<int64_t>(clip.bottom, int64_t{c.y} + c.h);
    }
    if (clip.left >= clip.right || clip.top >= clip.bottom) return;
    // Every pixel a glyph inks gets a fourth byte of 0, as GDI text leaves it.
    const uint32_t colour = surface.textColour & 0x00FFFFFFu;
    ClipBox inked{clip.right, clip.bottom, clip.left, clip.top};  // the glyph boxes drawn
    const auto size = static_cast<size_t>(length);
    for (size_t i = 0; i < size;) {  // a negative bearing may reach back in
        const Font::Glyph& glyph = NextGlyph<kEncoding>(font, text, size, i);
        const int64_t gx = x + glyph.left;
        const int64_t gy = baseline - glyph.top;
        x += glyph.advance;
        if (glyph.runCount == 0) continue;
        const int64_t x0 = std::max(gx, clip.left), x1 = std::min(gx + glyph.width, clip.right);
        const int64_t y0 = std::max(gy, clip.top), y1 = std::min(gy + glyph.rows, clip.bottom);
        if (x0 >= x1 || y0 >= y1) continue;
        inked = {std::min(inked.left, x0), std::min(inked.top, y0), std::max(inked.right, x1),
                 std::max(inked.bottom, y1)};
        const Font::Run* const runs = font.runs.data() + glyph.firstRun;
        const uint8_t* const coverage = font.coverage.data() + glyph.offset;
        if (x0 == gx && y0 == gy && x1 == gx + glyph.width && y1 == gy + glyph.rows) {
            // The whole glyph lies inside: no run needs clipping.
            uint32_t* const origin = surface.Row(static_cast<int32_t>(gy)) + gx;
            const size_t stride = static_cast<size_t>(surface.width);
            for (uint32_t r = 0; r < glyph.runCount; ++r) {
                const Font::Run& run = runs[r];
                uint32_t* const dst = origin + run.row * stride + run.x;
                if (run.solid) {
                    FillShort(dst, run.length, colour);
                    continue;
                }
                const uint8_t* cov = coverage + static_cast<size_t>(run.row) * glyph.width + run.x;
                for (uint32_t k = 0; k < run.length; ++k)
                    dst[k] = BlendGlyphPixel(dst[k], colour, cov[k]);
            }
            continue;
        }
        for (uint32_t r = 0; r < glyph.runCount; ++r) {
            const Font::Run& run = runs[r];
            const int64_t py = gy + run.row;
            if (py < y0) continue;
            if (py >= y1) break;  // runs go row by row
            const int64_t left = std::max(gx + run.x, x0);
            const int64_t right = std::min(gx + run.x + run.length, x1);
            if (left >= right) continue;
            uint32_t* const dst = surface.Row(static_cast<int32_t>(py)) + left;
            const auto count = static_cast<size_t>(right - left);
            if (run.solid) {
                FillShort(dst, count, colour);
                continue;
            }
            const uint8_t* cov =
                coverage + static_cast<size_t>(run.row) * glyph.width + (left - gx);
            for (size_t k = 0; k < count; ++k) dst[k] = BlendGlyphPixel(dst[k], colour, cov[k]);
        }
    }
    if (inked.left >= inked.right) return;
    MarkDamage(surface, static_cast<int32_t>(inked.left), static_cast<int32_t>(inked.top),
               static_cast<int32_t>(inked.right - inked.left),
               static_cast<int32_t>(inked.bottom - inked.top));
}

void DrawRun(Surface& surface, const Font& font, int64_t x, int64_t baseline, const char* text,
             int32_t length, TextEncoding encoding, ClipBox clip) {
    if (encoding == TextEncoding::Windows1252) {
        DrawRun<TextEncoding::Windows1252>(surface, font, x, baseline, text, length, clip);
    } else {
        DrawRun<TextEncoding::Utf8>(surface, font, x, baseline, text, length, clip);
    }
}

bool RegisterFile(FontTable& table, std::string_view name, const FontFileLoader& load) {
    FontLibrary& lib = *table.library;
    for (const std::string& tried : lib.filesTried) {
        if (tried == name) return false;
    }
    lib.filesTried.emplace_back(name);
    if (!load) return false;
    std::vector<uint8_t> bytes = load(name);
    if (bytes.empty()) return false;
    return RegisterFontBytes(table, std::move(bytes));
}

}  // namespace

FontTable::FontTable() : library(std::make_unique<FontLibrary>()) {
    if (FT_Init_FreeType(&library->ft) != 0) library->ft = nullptr;
    CopyName(slots[0].faceName, "Tahoma");
    slots[0].cellHeight = 18;
}

FontTable::~FontTable() {
    ReleaseFonts(*this);
}

int32_t AddFont(FontTable& table, std::string_view file, std::string_view face, int32_t size) {
    for (FontSlot& slot : table.slots) {
        if (slot.cellHeight != 0) continue;
        slot.font.reset();
        slot.systemLookupDue = false;
        CopyName(slot.fileName, file);
        CopyName(slot.faceName, face);
        slot.pitchAndFamily = 0;
        slot.cellHeight = size;
        return size;
    }
    return size;  // a 17th font has nowhere to go and is dropped
}

bool SelectFont(FontTable& table, Surface& surface, int32_t number, const FontFileLoader& load) {
    if (number < 0 || number >= kFontSlotCount) return false;
    FontSlot& slot = table.slots[number];
    FontLibrary& lib = *table.library;
    if (!slot.font && lib.ft) {
        if (slot.fileName[0] != 0) RegisterFile(table, slot.fileName, load);
        // Once due, the lookup stays the system's, as it would had it been made at the
        // first selection: a face registered since does not count.
        if (SizeAllowed(slot.cellHeight) && !slot.systemLookupDue) {
            std::shared_ptr<const std::vector<uint8_t>> bytes;
            FT_Face face = OpenRegistered(lib, slot.faceName, lib.registered.size(), bytes);
            // A registered face that cannot take the size is no reason to ask the system.
            if (face) slot.font = MakeFont(face, std::move(bytes), slot.cellHeight);
            slot.systemLookupDue = !face;
        }
        if (slot.systemLookupDue) {
            FontSelection& chosen = surface.font;
            // Should this one find nothing, the surface keeps what the one before gives.
            if (chosen.waiting && (chosen.waiting != &table || chosen.waitingSlot != number))
                CurrentFont(surface);
            chosen.waiting = &table;
            chosen.waitingSlot = number;
            chosen.registeredThen = static_cast<uint32_t>(lib.registered.size());
            return true;
        }
    }
    if (slot.font) surface.font = {slot.font.get()};
    return true;
}

const Font* CurrentFont(const Surface& surface) {
    FontSelection& chosen = surface.font;
    if (!chosen.waiting) return chosen.font;
    FontTable& table = *chosen.waiting;
    chosen.waiting = nullptr;
    FontSlot& slot = table.slots[chosen.waitingSlot];
    FontLibrary& lib = *table.library;
    if (!slot.font && slot.systemLookupDue && lib.ft) {
        slot.systemLookupDue = false;
        std::shared_ptr<const std::vector<uint8_t>> bytes;
        FT_Face face = OpenSystemFace(lib, slot.faceName, bytes);
        slot.font = MakeFont(face, std::move(bytes), slot.cellHeight);
    }
    // Without a system face, the selection finds what it would have found among the faces
    // registered when it was made.
    if (!slot.font && lib.ft && SizeAllowed(slot.cellHeight))
        slot.font = RegisteredFont(lib, slot, chosen.registeredThen);
    if (slot.font) chosen.font = slot.font.get();
    return chosen.font;
}

bool RegisterFontBytes(FontTable& table, std::vector<uint8_t> bytes) {
    FontLibrary& lib = *table.library;
    if (!lib.ft || bytes.empty()) return false;
    auto shared = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib.ft, shared->data(), static_cast<FT_Long>(shared->size()), 0,
                           &face) != 0) {
        return false;
    }
    const FT_Long faces = std::clamp<FT_Long>(face->num_faces, 1, kMaxFacesPerFile);
    bool any = false;
    for (FT_Long i = 0; i < faces; ++i) {
        if (i > 0 && FT_New_Memory_Face(lib.ft, shared->data(),
                                        static_cast<FT_Long>(shared->size()), i, &face) != 0) {
            continue;
        }
        if (face->family_name && face->family_name[0]) {
            RegisteredFace r;
            r.family = face->family_name;
            r.fullName = r.family;
            if (face->style_name && std::strcmp(face->style_name, "Regular") != 0) {
                r.fullName += ' ';
                r.fullName += face->style_name;
            }
            r.plain = (face->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC)) == 0;
            r.bytes = shared;
            r.index = i;
            lib.registered.push_back(std::move(r));
            any = true;
        }
        FT_Done_Face(face);
    }
    return any;
}

std::vector<std::string> FontFileFaces(const std::vector<uint8_t>& bytes, std::string& why) {
    std::vector<std::string> faces;
    FT_Library ft = nullptr;
    if (FT_Init_FreeType(&ft) != 0) {
        why = "FreeType does not start";
        return faces;
    }
    FT_Face face = nullptr;
    const FT_Error error =
        bytes.empty()
            ? FT_Err_Invalid_Argument
            : FT_New_Memory_Face(ft, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face);
    if (error != 0) {
        why = bytes.empty() ? "the entry is empty"
                            : "FreeType reads no TrueType or OpenType font from it (" +
                                  FreeTypeError(error) + ")";
        FT_Done_FreeType(ft);
        return faces;
    }
    const FT_Long count = std::clamp<FT_Long>(face->num_faces, 1, kMaxFacesPerFile);
    for (FT_Long i = 0; i < count; ++i) {
        if (i > 0 && FT_New_Memory_Face(ft, bytes.data(), static_cast<FT_Long>(bytes.size()), i,
                                        &face) != 0) {
            continue;
        }
        if (face->family_name && face->family_name[0]) {
            const std::string family = face->family_name;
            if (std::find(faces.begin(), faces.end(), family) == faces.end())
                faces.push_back(family);
            if (face->style_name && std::strcmp(face->style_name, "Regular") != 0) {
                faces.push_back(family + " " + face->style_name);
            }
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(ft);
    if (faces.empty()) why = "it names no font family";
    return faces;
}

void SetFontSubstituteHandler(FontTable& table, FontSubstituteHandler handler) {
    table.library->substituted = std::move(handler);
}

void UseSystemFonts(FontTable& table, std::unique_ptr<SystemFonts> fonts) {
    table.library->system = std::move(fonts);
}

void ReleaseFonts(FontTable& table) {
    for (FontSlot& slot : table.slots) slot.font.reset();
}

FontMetrics GetFontMetrics(const Font& font) {
    return font.metrics;
}

std::string FontFamilyName(const Font& font) {
    return font.face && font.face->family_name ? font.face->family_name : "";
}

TextExtent MeasureText(const Surface& surface, const char* text, int32_t length,
                       TextEncoding encoding) {
    TextExtent extent;
    const Font* chosen = CurrentFont(surface);
    if (!chosen) return extent;
    Font& font = const_cast<Font&>(*chosen);  // the glyph cache fills on first use
    int64_t width = 0;
    const auto size = text != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
    if (encoding == TextEncoding::Windows1252) {
        for (size_t i = 0; i < size;)
            width += NextGlyph<TextEncoding::Windows1252>(font, text, size, i).advance;
    } else {
        for (size_t i = 0; i < size;)
            width += NextGlyph<TextEncoding::Utf8>(font, text, size, i).advance;
    }
    extent.width = static_cast<int32_t>(std::clamp<int64_t>(width, INT32_MIN, INT32_MAX));
    extent.height = font.metrics.cellHeight + font.metrics.externalLeading;
    extent.ascent = font.metrics.ascent;
    extent.descent = font.metrics.descent;
    return extent;
}

void TextOut(Surface& surface, int32_t x, int32_t y, const char* text, int32_t length,
             TextEncoding encoding) {
    const Font* font = CurrentFont(surface);
    if (!font) return;
    const int64_t baseline =
        surface.textAlign == TextAlign::Baseline ? y : int64_t{y} + font->metrics.ascent;
    DrawRun(surface, *font, x, baseline, text, length, encoding,
            {0, 0, surface.width, surface.height});
}

void TextOutLetter(Surface& surface, int32_t x, int32_t y, char32_t codePoint) {
    char bytes[4];
    const int32_t length = EncodeUtf8(codePoint, bytes);
    // A value that is no code point still advances nothing and draws nothing.
    if (length > 0) TextOut(surface, x, y, bytes, length, TextEncoding::Utf8);
}

void DrawTextInBox(Surface& surface, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   const char* text, int32_t length, TextEncoding encoding) {
    const Font* font = CurrentFont(surface);
    if (!font) return;
    const int32_t width = MeasureText(surface, text, length, encoding).width;
    const int64_t x = (int64_t{left} + right - width) / 2;
    const int64_t cellTop = int64_t{bottom} - font->metrics.cellHeight;
    DrawRun(surface, *font, x, cellTop + font->metrics.ascent, text, length, encoding,
            {left, top, right, bottom});
}

bool DrawsNothing(char32_t codePoint) {
    return codePoint < 32;
}

bool FontHasLetter(const Font& font, char32_t codePoint) {
    if (!font.face || codePoint == kNoCodePoint || codePoint > 0x10FFFF) return false;
    const int32_t byte = Windows1252FromCodePoint(codePoint);
    FT_UInt index = FT_Get_Char_Index(font.face, codePoint);
    if (index == 0 && font.symbolMap && byte >= 0)
        index = FT_Get_Char_Index(font.face, 0xF000u + static_cast<uint32_t>(byte));
    return index != 0;
}

}  // namespace kel
