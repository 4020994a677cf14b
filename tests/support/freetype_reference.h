// Letters drawn straight through FreeType, independently of the engine's glyph
// cache: the face sized to a cell height the way GDI sizes it (win ascent + descent),
// each glyph rendered grey and blended over the surface, a glyph the face lacks
// drawn as nothing with the width of its default glyph.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <cmath>
#include <cstdint>
#include <string>

#include "gfx/surface.h"

namespace kel::testing {

// Wraps one FreeType library and one face sized at construction. When the library or the file
// fails to open, face_ stays null, so check ok() before Has, Draw or Advance, which pass it on
// unchecked. Draw and Advance load each glyph into the face's single slot, so even these const
// methods change shared state.
class ReferenceFace {
  public:
    ReferenceFace(const std::string& file, int32_t cellHeight) {
        if (FT_Init_FreeType(&library_) != 0) return;
        if (FT_New_Face(library_, file.c_str(), 0, &face_) != 0) {
            face_ = nullptr;
            return;
        }
        // Character lookups go through the selected charmap, and the callers pass Unicode code
        // points.
        FT_Select_Charmap(face_, FT_ENCODING_UNICODE);
        const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2));
        const double winSum = double(os2->usWinAscent) + os2->usWinDescent;
        const double scale = cellHeight / winSum;
        // The em height in 26.6 fixed point: with 2000 units per em, a win sum of 2400 and a cell
        // of 24, the scale is 0.01, the em 20 pixels and em26 1280.
        const auto em26 = static_cast<FT_Long>(std::lround(face_->units_per_EM * scale * 64));
        // Zero resolutions make FreeType read the height as pixels rather than points; a zero
        // width follows the height.
        FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_NOMINAL, 0, em26, 0, 0};
        FT_Request_Size(face_, &request);
    }
    ~ReferenceFace() {
        // The face goes first, because FT_Done_FreeType also destroys the faces still open in the
        // library.
        if (face_) FT_Done_Face(face_);
        if (library_) FT_Done_FreeType(library_);
    }
    ReferenceFace(const ReferenceFace&) = delete;
    ReferenceFace& operator=(const ReferenceFace&) = delete;

    bool ok() const { return face_ != nullptr; }
    bool Has(char32_t c) const { return FT_Get_Char_Index(face_, c) != 0; }

    // Draws the letters with the pen at x on the baseline; returns the pen after them.
    int32_t Draw(Surface& surface, int32_t x, int32_t baseline, const std::u32string& letters,
                 uint32_t rgb) const {
        for (char32_t c : letters) {
            const FT_UInt index = FT_Get_Char_Index(face_, c);
            if (FT_Load_Glyph(face_, index, FT_LOAD_DEFAULT) != 0) continue;
            const FT_GlyphSlot g = face_->glyph;
            // Rounds 26.6 to whole pixels: 480 (7.5) gives 8, 479 gives 7.
            const auto advance = static_cast<int32_t>((g->advance.x + 32) >> 6);
            // Index 0 is the default glyph: it is not rendered, but the pen still moves by its
            // advance.
            if (index != 0 && FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0) {
                const FT_Bitmap& bm = g->bitmap;
                for (unsigned row = 0; row < bm.rows; ++row) {
                    for (unsigned col = 0; col < bm.width; ++col) {
                        const uint32_t c8 = bm.buffer[row * bm.pitch + col];
                        const int32_t px = x + g->bitmap_left + int32_t(col);
                        // bitmap_top counts upwards from the baseline while surface rows count
                        // downwards, hence the subtraction.
                        const int32_t py = baseline - g->bitmap_top + int32_t(row);
                        if (c8 == 0 || px < 0 || py < 0 || px >= surface.width ||
                            py >= surface.height)
                            continue;
                        uint32_t& d = surface.Row(py)[px];
                        uint32_t out = 0;
                        for (int shift : {0, 8, 16}) {
                            const uint32_t s = (rgb >> shift) & 0xFF, b = (d >> shift) & 0xFF;
                            // Adding 127 rounds the division to nearest, so coverage 255 gives
                            // exactly the text colour. The top byte of a blended pixel ends up
                            // zero.
                            out |= ((s * c8 + b * (255 - c8) + 127) / 255) << shift;
                        }
                        d = out;
                    }
                }
            }
            x += advance;
        }
        return x;
    }

    // Rounds per glyph and skips failed loads as Draw does, so the result equals the distance Draw
    // moves the pen.
    int32_t Advance(const std::u32string& letters) const {
        int32_t x = 0;
        for (char32_t c : letters) {
            if (FT_Load_Glyph(face_, FT_Get_Char_Index(face_, c), FT_LOAD_DEFAULT) == 0)
                x += static_cast<int32_t>((face_->glyph->advance.x + 32) >> 6);
        }
        return x;
    }

  private:
    FT_Library library_ = nullptr;
    FT_Face face_ = nullptr;
};

// The UTF-8 bytes of code points (all of them valid).
inline std::string Utf8(const std::u32string& letters) {
    std::string out;
    for (char32_t c : letters) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace kel::testing
