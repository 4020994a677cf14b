// Fonts by number and the text primitives every layer draws with.
//
// A font's positive size is its character cell height in pixels (ascent + descent from
// the face's OS/2 win metrics), as GDI means it. Text bytes are Windows-1252 unless the
// call names UTF-8 (gfx/encoding.h). A letter the face has no glyph for draws nothing
// and advances by the face's default glyph. Glyphs are grey antialiased and blended over
// the target in the surface's text colour; every pixel a glyph touches gets a fourth
// byte of 0.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/encoding.h"
#include "gfx/surface.h"

namespace kel {

inline constexpr int kFontSlotCount = 16;

struct FontDeleter {
    void operator()(Font* font) const;
};

struct FontSlot {
    char faceName[32] = {};
    std::unique_ptr<Font, FontDeleter> font;  // made at the first selection
    int32_t cellHeight = 0;                   // 0 marks a free slot
    int32_t pitchAndFamily = 0;
    char fileName[32] = {};  // archive entry with the font data, or empty
    // No registered face has it: the system's fonts are asked at the first draw.
    bool systemLookupDue = false;
};

class SystemFonts;
struct FontLibrary;  // FreeType, the system's fonts and the fonts registered from memory

struct FontTable {
    FontTable();
    ~FontTable();
    FontTable(const FontTable&) = delete;
    FontTable& operator=(const FontTable&) = delete;

    FontSlot slots[kFontSlotCount];
    std::unique_ptr<FontLibrary> library;
};

// Reads an archive entry; returns no bytes when it is missing.
using FontFileLoader = std::function<std::vector<uint8_t>(std::string_view name)>;

// Fills the first free slot with the description; the font is made at its first
// selection. Returns size. Does nothing when all 16 slots are taken.
int32_t AddFont(FontTable& table, std::string_view file, std::string_view face, int32_t size);

// Makes font `number` the surface's current font, creating it on first use (after
// registering the slot's font file, once per file name). −1 and numbers outside 0-15
// change nothing and return false; a free slot returns true but selects nothing, so the
// surface keeps its font. The caller records the number in the running style when it
// returns true. A face that no registered font file carries is looked up among the
// system's fonts only when the surface first measures or draws (CurrentFont), with the
// same result; if the system has none either, the surface keeps its font.
bool SelectFont(FontTable& table, Surface& surface, int32_t number, const FontFileLoader& load);

// The surface's font, completing its selection first if that waits for the system's
// fonts; none draws no text.
const Font* CurrentFont(const Surface& surface);

// Registers font file bytes under the family names they carry, to be found by face
// name before the system's fonts. Returns false when FreeType refuses the bytes.
bool RegisterFontBytes(FontTable& table, std::vector<uint8_t> bytes);

// The face names a font file carries ("Family" and "Family Style"), as registering it
// would record them; none with FreeType's reason in `why` when it refuses the bytes.
std::vector<std::string> FontFileFaces(const std::vector<uint8_t>& bytes, std::string& why);

// Told when a slot's face is found neither among the registered faces nor installed
// under its name, and its text is drawn in the family the system substitutes or in
// any installed face instead.
using FontSubstituteHandler =
    std::function<void(std::string_view face, std::string_view drawnWith)>;
void SetFontSubstituteHandler(FontTable& table, FontSubstituteHandler handler);

// The installed fonts faces are looked up in, in place of the system's own (which are
// opened at the first search otherwise).
void UseSystemFonts(FontTable& table, std::unique_ptr<SystemFonts> fonts);

// Releases every created font.
void ReleaseFonts(FontTable& table);

struct FontMetrics {
    int32_t cellHeight = 0;  // ascent + descent
    int32_t ascent = 0;
    int32_t descent = 0;
    int32_t externalLeading = 0;
};

FontMetrics GetFontMetrics(const Font& font);
// The family name of the face the font was made from (after any substitution).
std::string FontFamilyName(const Font& font);

struct TextExtent {
    int32_t width = 0;
    int32_t height = 0;  // cell height + external leading
    int32_t ascent = 0;
    int32_t descent = 0;
};

// Measures length bytes of text in the surface's font; all zero without a font.
TextExtent MeasureText(const Surface& surface, const char* text, int32_t length,
                       TextEncoding encoding = TextEncoding::Windows1252);
inline int32_t MeasureTextWidth(const Surface& surface, std::string_view text,
                                TextEncoding encoding = TextEncoding::Windows1252) {
    return MeasureText(surface, text.data(), static_cast<int32_t>(text.size()), encoding).width;
}

// Sets the surface's text colour from a script colour 0xRRGGBB.
inline void SetTextColour(Surface& surface, uint32_t rrggbb) {
    surface.textColour = rrggbb & 0x00FFFFFFu;
}
inline void SetTextAlign(Surface& surface, TextAlign align) {
    surface.textAlign = align;
}

// Draws one line of text with its left edge at x; y is the top of the cell or the
// baseline, as the surface's alignment says. Nothing is drawn without a font.
void TextOut(Surface& surface, int32_t x, int32_t y, const char* text, int32_t length,
             TextEncoding encoding = TextEncoding::Windows1252);
inline void TextOut(Surface& surface, int32_t x, int32_t y, std::string_view text,
                    TextEncoding encoding = TextEncoding::Windows1252) {
    TextOut(surface, x, y, text.data(), static_cast<int32_t>(text.size()), encoding);
}
// One letter by its code point, as TextOut places it.
void TextOutLetter(Surface& surface, int32_t x, int32_t y, char32_t codePoint);

// One line centred horizontally in the box (left, top, right, bottom) with the bottom of
// its cell on the box's bottom, clipped to the box; the surface's alignment is not used.
void DrawTextInBox(Surface& surface, int32_t left, int32_t top, int32_t right, int32_t bottom,
                   const char* text, int32_t length,
                   TextEncoding encoding = TextEncoding::Windows1252);

// Control characters (line ends, tabs) are no letters: they ink nothing and take no
// room, where a font would show its missing-glyph box or a glyph of its own.
bool DrawsNothing(char32_t codePoint);

// Whether the face has a glyph for the code point.
bool FontHasLetter(const Font& font, char32_t codePoint);

}  // namespace kel
