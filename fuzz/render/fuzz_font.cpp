// Arbitrary bytes as a font file from the data file: registered, created by the family
// name they claim, measured and drawn with every byte value.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gfx/text.h"

namespace {

std::string FamilyOf(const uint8_t* data, size_t size) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return {};
    std::string family;
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(library, data, static_cast<FT_Long>(size), 0, &face) == 0) {
        if (face->family_name) family = face->family_name;
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return family;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string family = FamilyOf(data, size);
    if (family.empty()) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    // The claimed family is registered, so the face is found without fontconfig.
    kel::FontTable fresh;
    const kel::FontFileLoader load = [&](std::string_view) { return bytes; };
    kel::AddFont(fresh, "f.ttf", family, 0);
    kel::AddFont(fresh, "", family, 21);
    kel::AddFont(fresh, "", family, -9);
    std::string text;
    for (int c = 1; c < 256; ++c) text += static_cast<char>(c);
    kel::Surface surface = kel::CreateDibSurface(96, 40);
    for (int n = 1; n <= 3; ++n) {
        kel::SelectFont(fresh, surface, n, load);
        kel::MeasureText(surface, text.data(), static_cast<int32_t>(text.size()));
        kel::TextOut(surface, -40, 10, text);
        kel::DrawTextInBox(surface, 0, 0, 96, 40, text.data(), 60);
        // The same bytes as UTF-8: letters from every block the face may map.
        kel::MeasureText(surface, text.data(), static_cast<int32_t>(text.size()),
                         kel::TextEncoding::Utf8);
        kel::TextOut(surface, -40, 10, text, kel::TextEncoding::Utf8);
        for (char32_t c : {char32_t(0x141), char32_t(0x3A9), char32_t(0x20AC), char32_t(0x1F600)})
            kel::TextOutLetter(surface, 4, 20, c);
    }
    return 0;
}
