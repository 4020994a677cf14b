/*
 * Checks font selection, measuring and drawing by comparing metrics and pixels on small in-memory
 * surfaces. The usual path is that AddFont fills a slot of a FontTable, SelectFont ties that slot
 * to a surface and may fetch a font file through a loader callback, and TextOut, DrawTextInBox or
 * the measuring calls then work with the surface's current font. Drawing is judged either by
 * finding the pixels that left a known background or by drawing the same text along two routes and
 * demanding equal pixels. The last test takes the same path through an archive file and an Engine.
 * DejaVu Sans has to be installed, because its file is read and renamed.
 */
#include "gfx/text.h"

#include "archive/archive.h"
#include "engine/engine.h"
#include "render/style.h"
#include "tests/support/ink.h"
#include "tests/support/installed_fonts.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kel {
namespace {

using testing::InstalledFontFile;

// Each colour channel is 10, and the fourth byte is set as well. Glyph drawing clears the fourth
// byte, so a pixel it wrote differs from this value even where the colour comes out the same.
constexpr uint32_t kEmpty = 0x0A0A0A0Au;

// A file that can't be opened yields an empty vector and no error, which is why users of the
// renamed font assert that the bytes aren't empty.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Overwrites matches in place and leaves the size of `bytes` alone. `to` has to be as long as
// `from`: a longer one would spill over the following bytes and could run past the end, a shorter
// one would leave a tail of the old name. Both names used here have 11 characters, so the offsets
// stored inside the font stay valid.
void ReplaceAll(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
    // The sum on the left keeps the test right for a buffer shorter than `from`; bytes.size() -
    // from.size() would wrap around to a huge unsigned value.
    for (size_t i = 0; i + from.size() <= bytes.size(); ++i) {
        if (std::equal(from.begin(), from.end(), bytes.begin() + i)) {
            std::copy(to.begin(), to.end(), bytes.begin() + i);
        }
    }
}

// Puts a zero byte before each character, so "De" becomes 00 44 00 65. That is UTF-16 big-endian
// for ASCII input only.
std::string Utf16Be(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        // The zero is appended as a single char. The result is full of zero bytes and has to
        // travel as a std::string, since a C string would end at the first one.
        out += '\0';
        out += c;
    }
    return out;
}

// DejaVu Sans renamed in its name table to a family no system has, so only the
// registration can find it.
std::vector<uint8_t> RenamedFontBytes() {
    std::vector<uint8_t> bytes = ReadFile(InstalledFontFile("DejaVu Sans"));
    // A name table can hold the same name both in a one-byte encoding and in UTF-16 big-endian, so
    // both spellings are replaced; a leftover could still be matched under the old family.
    ReplaceAll(bytes, "DejaVu Sans", "KelTestFace");
    ReplaceAll(bytes, Utf16Be("DejaVu Sans"), Utf16Be("KelTestFace"));
    return bytes;
}

// Answers each file name with no bytes, so a face can come only from the system or from bytes
// registered earlier.
FontFileLoader NoFiles() {
    return [](std::string_view) { return std::vector<uint8_t>{}; };
}

// Creates a surface with every pixel set to kEmpty, the value InkOf is given as background when it
// looks for drawn pixels.
Surface Canvas(int32_t w, int32_t h) {
    Surface s = CreateDibSurface(w, h);
    FillRect(s, 0, 0, w, h, kEmpty);
    return s;
}

using testing::Ink;
using testing::InkOf;

// Slot 0 is usable in a table to which nothing was added. The cell is 18 pixels split into ascent
// and descent, while the height reported by MeasureText also adds the external leading, which lies
// outside the cell.
TEST(Fonts, SlotZeroIsTahomaAtEighteen) {
    FontTable table;
    Surface s = Canvas(200, 40);
    ASSERT_TRUE(SelectFont(table, s, 0, NoFiles()));
    ASSERT_NE(CurrentFont(s), nullptr);
    EXPECT_EQ(FontFamilyName(*CurrentFont(s)), "Tahoma");
    const FontMetrics m = GetFontMetrics(*CurrentFont(s));
    EXPECT_EQ(m.cellHeight, 18);
    EXPECT_EQ(m.ascent + m.descent, 18);
    EXPECT_GT(m.ascent, m.descent);
    const TextExtent e = MeasureText(s, "Hello", 5);
    EXPECT_EQ(e.height, 18 + m.externalLeading);
    EXPECT_EQ(e.ascent, m.ascent);
    EXPECT_EQ(e.descent, m.descent);
}

// A positive size is the cell height; the ink of tall and deep letters stays inside it.
TEST(Fonts, CellHeightEqualsSize) {
    const char* const faces[] = {"Tahoma", "DejaVu Sans", "Courier"};
    for (const char* face : faces) {
        for (int32_t size : {7, 12, 18, 31, 64, 120}) {
            SCOPED_TRACE(std::string(face) + " " + std::to_string(size));
            FontTable table;
            AddFont(table, "", face, size);
            // The text cell starts at row `size` of a surface three sizes high, which leaves one
            // empty size above and one below, so ink that strays out of the cell is seen and not
            // cut off by an edge.
            Surface s = Canvas(size * 8, size * 3);
            ASSERT_TRUE(SelectFont(table, s, 1, NoFiles()));
            ASSERT_NE(CurrentFont(s), nullptr);
            const FontMetrics m = GetFontMetrics(*CurrentFont(s));
            EXPECT_EQ(m.cellHeight, size);
            EXPECT_EQ(m.ascent + m.descent, size);
            EXPECT_GE(m.externalLeading, 0);
            SetTextAlign(s, TextAlign::Top);
            TextOut(s, 0, size, "Hdgjy");
            const Ink ink = InkOf(s, kEmpty);
            ASSERT_TRUE(ink.any());
            // One row of slack is allowed on either side. For size 12 the cell covers rows 12 to
            // 23, and ink from row 11 to row 24 passes.
            EXPECT_GE(ink.top, size - 1);
            EXPECT_LE(ink.bottom, 2 * size);
            // Without a lower bound, a font that reports the right cell but draws tiny glyphs
            // would pass. `bottom` is the last inked row, hence the + 1.
            EXPECT_GE(ink.bottom - ink.top + 1, size / 2);
        }
    }
}

TEST(Fonts, NegativeSizeIsTheEmHeight) {
    FontTable table;
    AddFont(table, "", "Tahoma", -40);
    Surface s = Canvas(10, 10);
    ASSERT_TRUE(SelectFont(table, s, 1, NoFiles()));
    ASSERT_NE(CurrentFont(s), nullptr);
    // Tahoma's win ascent + descent exceed its em, so the cell is taller than 40.
    EXPECT_GT(GetFontMetrics(*CurrentFont(s)).cellHeight, 40);
}

// Separates two outcomes that both leave the font alone: a number outside 0 to 15 is refused with
// false, while a free slot within the range is accepted with true and still selects nothing.
TEST(Fonts, NumbersThatSelectNothing) {
    FontTable table;
    AddFont(table, "", "DejaVu Sans", 0);  // free slot 1
    Surface s = Canvas(10, 10);
    // A font has to be current first, or "unchanged" could not be told from "none". The comparison
    // below is by address, so even an equal font built anew would fail it.
    ASSERT_TRUE(SelectFont(table, s, 0, NoFiles()));
    const Font* tahoma = CurrentFont(s);
    struct Case {
        int32_t number;
        bool accepted;
    } const cases[] = {{-1, false},      {-2, false}, {16, false}, {INT_MAX, false},
                       {INT_MIN, false}, {1, true},   {15, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(SelectFont(table, s, c.number, NoFiles()), c.accepted);
        EXPECT_EQ(CurrentFont(s), tahoma);
    }
}

// A slot counts as free while its size is 0, even if names were written to it. AddFont therefore
// takes the first sizeless slot, and a sizeless entry is overwritten by the next call.
TEST(Fonts, AddFontFillsFreeSlotsInOrder) {
    FontTable table;
    EXPECT_EQ(AddFont(table, "", "DejaVu Sans", 20), 20);
    EXPECT_EQ(table.slots[1].cellHeight, 20);
    AddFont(table, "a.ttf", "Sizeless", 0);  // stays free
    EXPECT_STREQ(table.slots[2].faceName, "Sizeless");
    AddFont(table, "", "DejaVu Sans", 30);  // takes slot 2 over
    EXPECT_STREQ(table.slots[2].faceName, "DejaVu Sans");
    // The file name "a.ttf" of the earlier entry has to go too, otherwise the new font would
    // inherit a file that isn't its own.
    EXPECT_STREQ(table.slots[2].fileName, "");
    EXPECT_EQ(table.slots[2].cellHeight, 30);

    // Names are cut to 31 characters plus the terminator, so 40 letters come back as 31 and the
    // slot's strings still end properly.
    const std::string longName(40, 'x');
    AddFont(table, longName, longName, 10);
    EXPECT_EQ(std::string(table.slots[3].faceName), std::string(31, 'x'));
    EXPECT_EQ(std::string(table.slots[3].fileName), std::string(31, 'x'));

    // Fills the remaining slots, giving slot i the size 10 + i. Slot 15 thus holds 25, and that
    // value must survive the font added once the table is full.
    for (int i = 4; i < kFontSlotCount; ++i) AddFont(table, "", "DejaVu Sans", 10 + i);
    AddFont(table, "", "Overflow", 99);  // a 17th font has no slot
    for (const FontSlot& slot : table.slots) EXPECT_STRNE(slot.faceName, "Overflow");
    EXPECT_EQ(table.slots[15].cellHeight, 25);
}

// A font file is registered with the table as a whole, not with the slot that names it: here slot
// 2 carries the file name and slot 1 finds the face. The loader counts its calls to show that the
// bytes are fetched once.
TEST(Fonts, ArchiveFontIsFoundByItsFamilyName) {
    const std::vector<uint8_t> bytes = RenamedFontBytes();
    ASSERT_FALSE(bytes.empty());
    int loads = 0;
    const FontFileLoader loader = [&](std::string_view name) {
        ++loads;
        return name == "fonts/kel.ttf" ? bytes : std::vector<uint8_t>{};
    };
    {
        // Without the file the name falls back to some installed face.
        FontTable table;
        AddFont(table, "", "KelTestFace", 20);
        Surface s = Canvas(10, 10);
        // No slot of this table names a file, so the loader has no way to supply the renamed face
        // here. This shows that the name isn't found on the system, without which the second half
        // would prove nothing.
        SelectFont(table, s, 1, loader);
        ASSERT_NE(CurrentFont(s), nullptr);
        EXPECT_NE(FontFamilyName(*CurrentFont(s)), "KelTestFace");
    }
    FontTable table;
    AddFont(table, "fonts/kel.ttf", "keltestface", 0);  // registers only, stays free
    AddFont(table, "", "KelTestFace", 24);              // overwrites slot 1
    AddFont(table, "fonts/kel.ttf", "KelTestFace", 0);  // free slot 2 names the file
    Surface s = Canvas(10, 10);
    // Slot 2 has no size and so makes no font, yet selecting it loads and registers its file. Four
    // of the five selections must find that already done.
    for (int i = 0; i < 5; ++i) SelectFont(table, s, 2, loader);
    EXPECT_EQ(loads, 1);  // a sizeless slot does not load its file again
    EXPECT_EQ(CurrentFont(s), nullptr);
    // Slot 1 has a face and a size but no file name; it can reach KelTestFace only through the
    // registration made by slot 2. Selecting slot 1 first would settle on a system face.
    ASSERT_TRUE(SelectFont(table, s, 1, loader));
    ASSERT_NE(CurrentFont(s), nullptr);
    EXPECT_EQ(FontFamilyName(*CurrentFont(s)), "KelTestFace");
    EXPECT_EQ(GetFontMetrics(*CurrentFont(s)).cellHeight, 24);
}

// Font bytes that can't be used must not cost the text. Registration reports false, and a slot
// whose file is refused still gets its face by name from the installed fonts, at the size asked
// for.
TEST(Fonts, RefusedFontBytesLeaveTheFaceToTheSystem) {
    FontTable table;
    const std::vector<uint8_t> junk[] = {
        {}, {0}, {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF}, std::vector<uint8_t>(4096, 0xAB)};
    for (const auto& bytes : junk) EXPECT_FALSE(RegisterFontBytes(table, bytes));
    // A truncated real font must not crash either, whatever FreeType makes of it.
    std::vector<uint8_t> cut = RenamedFontBytes();
    cut.resize(cut.size() / 3);
    // The result is ignored on purpose, since a cut font may be accepted or refused; either way
    // the table has to remain usable for the selection below.
    RegisterFontBytes(table, cut);
    AddFont(table, "bad.ttf", "DejaVu Sans", 16);
    Surface s = Canvas(100, 30);
    // Returns the same unusable bytes for whatever name is asked, so slot 1 does have a file, but
    // one that gives no face.
    const FontFileLoader loader = [&](std::string_view) { return junk[3]; };
    ASSERT_TRUE(SelectFont(table, s, 1, loader));
    ASSERT_NE(CurrentFont(s), nullptr);
    EXPECT_EQ(GetFontMetrics(*CurrentFont(s)).cellHeight, 16);
    TextOut(s, 0, 0, "ok");
    EXPECT_TRUE(InkOf(s, kEmpty).any());
}

// A face nobody has still draws, in the family the system gives instead, and the
// table says which; a face that is installed is no substitution.
TEST(Fonts, AFaceNobodyHasDrawsInASubstituteAndSaysSo) {
    FontTable table;
    std::vector<std::pair<std::string, std::string>> told;
    SetFontSubstituteHandler(table, [&](std::string_view face, std::string_view drawnWith) {
        // Builds strings from the two views, so the record does not depend on how long the
        // caller's text lives.
        told.emplace_back(face, drawnWith);
    });
    AddFont(table, "", "No Such Face Anywhere", 20);
    AddFont(table, "", "DejaVu Sans", 20);
    Surface s = Canvas(200, 40);
    ASSERT_TRUE(SelectFont(table, s, 1, NoFiles()));
    ASSERT_NE(CurrentFont(s), nullptr) << "the text of a missing face would be lost";
    TextOut(s, 0, 0, "Caption");
    EXPECT_TRUE(InkOf(s, kEmpty).any());
    // One report is expected although CurrentFont and TextOut have both needed the font by now; a
    // report for each use would flood the handler.
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, "No Such Face Anywhere");
    // The handler must name the very family the surface draws with, not merely some fallback.
    EXPECT_EQ(told[0].second, FontFamilyName(*CurrentFont(s)));
    EXPECT_FALSE(told[0].second.empty());
    ASSERT_TRUE(SelectFont(table, s, 2, NoFiles()));
    EXPECT_EQ(told.size(), 1u) << "DejaVu Sans is installed";
}

// The system's fonts are asked only for text drawn or measured with a face no font file
// carries, and then answer as they would have at the selection: a file registered since
// that carries the face changes nothing, for the surface that waited or any other.
TEST(Fonts, TheSystemIsAskedAtTheFirstDrawAsIfAtTheSelection) {
    const std::vector<uint8_t> bytes = RenamedFontBytes();
    ASSERT_FALSE(bytes.empty());
    const FontFileLoader loader = [&](std::string_view name) {
        return name == "fonts/kel.ttf" ? bytes : std::vector<uint8_t>{};
    };
    FontTable table;
    std::vector<std::string> asked;
    SetFontSubstituteHandler(
        table, [&](std::string_view face, std::string_view) { asked.emplace_back(face); });
    AddFont(table, "", "No Such Face Anywhere", 20);     // 1: only the system has an answer
    AddFont(table, "fonts/kel.ttf", "KelTestFace", 24);  // 2: the file carries it
    Surface page = Canvas(200, 40);
    // Used only with the table `late` further down, where it is the surface whose selection
    // registers the file.
    Surface other = Canvas(200, 40);

    // Replaced before anything is drawn: never looked up.
    ASSERT_TRUE(SelectFont(table, page, 1, loader));
    ASSERT_TRUE(SelectFont(table, page, 2, loader));
    TextOut(page, 0, 0, "Words");
    EXPECT_TRUE(asked.empty());
    ASSERT_NE(CurrentFont(page), nullptr);
    EXPECT_EQ(FontFamilyName(*CurrentFont(page)), "KelTestFace");
    EXPECT_EQ(GetFontMetrics(*CurrentFont(page)).cellHeight, 24);

    // Drawn with: looked up then, and the ink is there.
    Surface fresh = Canvas(200, 40);
    ASSERT_TRUE(SelectFont(table, fresh, 1, loader));
    // Selecting alone must not ask the system; the handler is expected to have been called only
    // after the TextOut that follows.
    EXPECT_TRUE(asked.empty());
    TextOut(fresh, 0, 0, "Words");
    EXPECT_TRUE(InkOf(fresh, kEmpty).any());
    EXPECT_EQ(asked, std::vector<std::string>{"No Such Face Anywhere"});

    // Slot 1 of `late` is selected before its face is registered and drawn with after;
    // the selections after it that select nothing leave it waiting.
    FontTable late;
    AddFont(late, "", "KelTestFace", 20);
    AddFont(late, "fonts/kel.ttf", "KelTestFace", 24);
    Surface waited = Canvas(200, 40);
    Surface after = Canvas(200, 40);
    Surface kept = Canvas(200, 40);
    ASSERT_TRUE(SelectFont(late, waited, 1, loader));
    ASSERT_TRUE(SelectFont(late, other, 2, loader));  // registers KelTestFace
    ASSERT_TRUE(SelectFont(late, after, 1, loader));
    ASSERT_TRUE(SelectFont(late, kept, 2, loader));
    // Remembers slot 2's font while `kept` still has it, so that it can be compared with the font
    // of `other` at the end. Slot 1 must not be resolved before the selections below, or they
    // would no longer show that it keeps waiting.
    const Font* own = CurrentFont(kept);
    ASSERT_TRUE(SelectFont(late, kept, 1, loader));
    // Neither the free slot nor the refused number may displace the selection of slot 1, whose
    // lookup is still pending. `kept` must therefore resolve to slot 1's font, not fall back to
    // slot 2's.
    ASSERT_TRUE(SelectFont(late, kept, 7, loader));  // a free slot
    ASSERT_FALSE(SelectFont(late, kept, -1, loader));
    const Font* lookedUp = CurrentFont(waited);
    ASSERT_NE(lookedUp, nullptr);
    EXPECT_NE(FontFamilyName(*lookedUp), "KelTestFace");
    EXPECT_EQ(GetFontMetrics(*lookedUp).cellHeight, 20);
    EXPECT_EQ(CurrentFont(after), lookedUp);
    EXPECT_EQ(CurrentFont(kept), lookedUp);
    EXPECT_NE(CurrentFont(other), lookedUp);
    // Two surfaces that selected the same slot share one Font object, so equal addresses are
    // expected here.
    EXPECT_EQ(CurrentFont(other), own);
}

// Sizes far beyond use are accepted as slot numbers go, so SelectFont returns true, but no font is
// made and the surface keeps the one it had. INT_MIN is in the list because its negation doesn't
// fit in an int32_t.
TEST(Fonts, SizesTooLargeOrZeroMakeNoFont) {
    for (int32_t size : {100000, -100000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(size);
        FontTable table;
        AddFont(table, "", "DejaVu Sans", size);
        Surface s = Canvas(10, 10);
        SelectFont(table, s, 0, NoFiles());
        const Font* before = CurrentFont(s);
        EXPECT_TRUE(SelectFont(table, s, 1, NoFiles()));
        EXPECT_EQ(CurrentFont(s), before);
    }
}

// Widths are plain sums of per-letter advances, without kerning or fractions carried from letter
// to letter. Code that lays out text piece by piece can therefore add widths and match what a
// whole line measures.
TEST(Text, MeasureIsStableAndAdditive) {
    FontTable table;
    Surface s = Canvas(10, 10);
    EXPECT_EQ(MeasureText(s, "Hello", 5).width, 0);  // no font yet
    SelectFont(table, s, 0, NoFiles());
    const int32_t hello = MeasureTextWidth(s, "Hello");
    EXPECT_GT(hello, 0);
    EXPECT_EQ(MeasureTextWidth(s, "Hello"), hello);
    EXPECT_EQ(MeasureTextWidth(s, "HelloHello"), 2 * hello);
    int32_t sum = 0;
    for (char c : std::string("Hello")) sum += MeasureTextWidth(s, std::string(1, c));
    EXPECT_EQ(sum, hello);
    // A zero or negative count and a null text all measure 0; the count of 5 beside the null
    // pointer must not lead to a read.
    EXPECT_EQ(MeasureText(s, "Hello", 0).width, 0);
    EXPECT_EQ(MeasureText(s, "Hello", -3).width, 0);
    EXPECT_EQ(MeasureText(s, nullptr, 5).width, 0);
    EXPECT_LT(MeasureTextWidth(s, "i"), MeasureTextWidth(s, "W"));
}

// Checks colour limits only; the exact blend is computed in
// GlyphPixelsFollowTheBlendFormulaOverAnyBackground. A drawn pixel holds the colour in its low
// three bytes and zero in the fourth.
TEST(Text, GlyphsBlendInTheColourAndClearTheFourthByte) {
    FontTable table;
    AddFont(table, "", "DejaVu Sans", 80);
    Surface s = Canvas(120, 100);
    SelectFont(table, s, 1, NoFiles());
    SetTextColour(s, 0x123456);
    TextOut(s, 10, 0, "I");
    int solid = 0, partial = 0;
    for (uint32_t p : s.pixels) {
        if (p == kEmpty) continue;
        EXPECT_EQ(p >> 24, 0u);
        if (p == 0x00123456u) {
            ++solid;
        } else {
            ++partial;
            // Blends lie between the background and the colour in every channel.
            for (int sh : {0, 8, 16}) {
                // The background contributes 10 to each channel. For 0x123456 the allowed ranges
                // are 10 to 86 at shift 0, 10 to 52 at shift 8 and 10 to 18 at shift 16.
                const uint32_t c = (p >> sh) & 0xFF, lo = std::min(10u, (0x123456u >> sh) & 0xFF),
                               hi = std::max(10u, (0x123456u >> sh) & 0xFF);
                EXPECT_GE(c, lo);
                EXPECT_LE(c, hi);
            }
        }
    }
    EXPECT_GT(solid, 200);  // the stem of an 80-pixel I is solid
}

// A surface of random pixels, random fourth bytes included.
Surface Noise(int32_t w, int32_t h, std::mt19937& random) {
    // The generator comes in by reference, so each surface continues the sequence and two calls
    // give different noise.
    Surface s = CreateDibSurface(w, h);
    for (uint32_t& p : s.pixels) p = static_cast<uint32_t>(random());
    return s;
}

// Every glyph pixel against the blend formula, with the coverage read back from the
// glyph drawn in white over opaque black, where the result is the coverage itself.
TEST(Text, GlyphPixelsFollowTheBlendFormulaOverAnyBackground) {
    FontTable table;
    AddFont(table, "", "DejaVu Sans", 23);
    AddFont(table, "", "DejaVu Sans", 61);
    // The seed is fixed, and the standard defines the output of mt19937 exactly. Taking remainders
    // instead of using a distribution, whose results may differ between libraries, keeps failing
    // rounds reproducible.
    std::mt19937 random(12);
    int partial = 0, solid = 0;
    for (int32_t slot : {0, 1, 2}) {
        for (int round = 0; round < 60; ++round) {
            // Gives the bytes 33 to 255, leaving out the control bytes and the space.
            const char byte = static_cast<char>(33 + random() % 223);
            // Positions run from -30 to 79 on a surface 80 pixels wide, so glyphs are also cut at
            // the edges.
            const int32_t x = static_cast<int32_t>(random() % 110) - 30;
            const int32_t y = static_cast<int32_t>(random() % 110) - 30;
            const uint32_t colour = random() & 0xFFFFFF;

            Surface probe = CreateDibSurface(80, 80);
            // The fourth byte starts at 0xFF and is cleared by drawing, which marks the touched
            // pixels. Over black, white with coverage c gives (255 * c + 127) / 255 = c, so the
            // low byte is the coverage.
            FillRect(probe, 0, 0, 80, 80, 0xFF000000u);
            SelectFont(table, probe, slot, NoFiles());
            SetTextColour(probe, 0xFFFFFF);
            TextOut(probe, x, y, &byte, 1);

            Surface target = Noise(80, 80, random);
            const Surface before = target;
            SelectFont(table, target, slot, NoFiles());
            SetTextColour(target, colour);
            TextOut(target, x, y, &byte, 1);

            for (size_t i = 0; i < target.pixels.size(); ++i) {
                const uint32_t inked = probe.pixels[i];
                // A fourth byte still set means the glyph did not write here, and the target must
                // then have kept its random pixel in full, fourth byte included.
                if (inked >> 24 != 0) {
                    ASSERT_EQ(target.pixels[i], before.pixels[i]) << "untouched pixel " << i;
                    continue;
                }
                // Coverage can be 0 on a written pixel. The formula then returns the background
                // colour, but the fourth byte still has to be cleared.
                const uint32_t c = inked & 0xFF;
                (c == 255 ? solid : partial) += 1;
                uint32_t expected = 0;
                for (int shift : {0, 8, 16}) {
                    const uint32_t s = (colour >> shift) & 0xFF;
                    const uint32_t d = (before.pixels[i] >> shift) & 0xFF;
                    // Adding 127 rounds to the nearest value instead of down. With s = 200, d =
                    // 100 and c = 129 the sum is 38400; (38400 + 127) / 255 gives 151, where plain
                    // division would give 150. The fourth byte of `expected` stays 0, as no shift
                    // reaches it.
                    expected |= ((s * c + d * (255 - c) + 127) / 255) << shift;
                }
                ASSERT_EQ(target.pixels[i], expected)
                    << "slot " << slot << " byte " << int(uint8_t(byte)) << " at " << x << "," << y
                    << " pixel " << i;
            }
        }
    }
    EXPECT_GT(partial, 1000);  // the antialiased sizes blend
    EXPECT_GT(solid, 1000);
}

// Glyphs cut by the surface's edges or a box's match the same glyphs drawn whole.
TEST(Text, ClippedGlyphsMatchTheWholeOnes) {
    FontTable table;
    AddFont(table, "", "DejaVu Sans", 33);
    std::mt19937 random(5);
    // `whole` measures 40 + 2 * 64 = 168 pixels a side and `cut` is its middle 40 by 40. Text
    // placed from -35 to 34 in `cut` can cross its edges while the larger surface still has room
    // around that middle.
    constexpr int32_t kBorder = 64, kSide = 40;
    for (int32_t slot : {0, 1}) {
        for (int round = 0; round < 80; ++round) {
            std::string text;
            for (int i = 0; i < 3; ++i) text += static_cast<char>(33 + random() % 223);
            const int32_t x = static_cast<int32_t>(random() % 70) - 35;
            const int32_t y = static_cast<int32_t>(random() % 70) - 35;
            const uint32_t colour = random() & 0xFFFFFF;
            Surface whole = Noise(kSide + 2 * kBorder, kSide + 2 * kBorder, random);
            Surface cut = CreateDibSurface(kSide, kSide);
            // Copies the noise before any text is drawn, so both surfaces have the same background
            // in the compared area.
            BitBlt(cut, 0, 0, kSide, kSide, whole, kBorder, kBorder);
            Surface boxed = whole;
            for (Surface* s : {&whole, &cut, &boxed}) {
                SelectFont(table, *s, slot, NoFiles());
                SetTextColour(*s, colour);
            }
            TextOut(whole, x + kBorder, y + kBorder, text);
            TextOut(cut, x, y, text);
            for (int32_t row = 0; row < kSide; ++row) {
                const uint32_t* from = whole.Row(row + kBorder) + kBorder;
                ASSERT_TRUE(std::equal(from, from + kSide, cut.Row(row)))
                    << "slot " << slot << " round " << round << " row " << row;
            }

            // Through a box: the same line drawn whole where DrawTextInBox centres it.
            Surface untouched = boxed;
            Surface open = boxed;
            const int32_t left = kBorder + x, top = kBorder + y;
            DrawTextInBox(boxed, left, top, left + kSide, top + kSide, text.data(), 3);
            const int32_t width = MeasureText(open, text.data(), 3).width;
            // The whole sum is halved, and the order matters for odd widths. With left = 64 and
            // width = 51 this gives (168 - 51) / 2 = 58, while 64 + (40 - 51) / 2 would give 59
            // because division truncates toward zero.
            const int32_t lineX = (2 * left + kSide - width) / 2;  // DrawTextInBox's centring
            SetTextAlign(open, TextAlign::Top);
            // With Top alignment the y is the cell's upper edge, so this rests the cell on the
            // bottom of the box.
            TextOut(open, lineX, top + kSide - GetFontMetrics(*CurrentFont(open)).cellHeight, text);
            // Inside the box the clipped line, outside what was there.
            BitBlt(untouched, left, top, kSide, kSide, open, left, top);
            ASSERT_EQ(boxed.pixels, untouched.pixels) << "box, slot " << slot << " round " << round;
        }
    }
}

// The alignment only says which line of the cell y refers to. Top at 20 and Baseline at 20 +
// ascent must therefore give identical surfaces.
TEST(Text, BaselineAndTopAlignmentAgree) {
    FontTable table;
    Surface a = Canvas(200, 60), b = Canvas(200, 60);
    SelectFont(table, a, 0, NoFiles());
    SelectFont(table, b, 0, NoFiles());
    const int32_t ascent = GetFontMetrics(*CurrentFont(a)).ascent;
    SetTextAlign(a, TextAlign::Top);
    TextOut(a, 5, 20, "Baseline");
    SetTextAlign(b, TextAlign::Baseline);
    TextOut(b, 5, 20 + ascent, "Baseline");
    EXPECT_TRUE(InkOf(a, kEmpty).any());
    EXPECT_EQ(a.pixels, b.pixels);
    // Ink sits on the baseline: no letter of "Baseline" descends.
    EXPECT_LE(InkOf(b, kEmpty).bottom, 20 + ascent);
    EXPECT_GE(InkOf(b, kEmpty).bottom, 20 + ascent - 2);
}

// Bytes with no character of their own in Windows-1252, such as 0x81, map to the code point of the
// same number and don't fail.
TEST(Text, Windows1252HighBytes) {
    struct Case {
        uint8_t byte;
        char32_t code;
    } const cases[] = {{0x41, U'A'},   {0x80, 0x20AC}, {0x85, 0x2026}, {0x8A, 0x0160},
                       {0x99, 0x2122}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xE9, 0x00E9},
                       {0xFF, 0x00FF}, {0x81, 0x0081}, {0x7F, 0x007F}};
    for (const Case& c : cases) EXPECT_EQ(CodePointFromWindows1252(c.byte), c.code) << int(c.byte);

    // The euro byte draws the euro sign, not the missing-glyph box.
    FontTable table;
    AddFont(table, "", "DejaVu Sans", 40);
    Surface euro = Canvas(60, 50), e = Canvas(60, 50), box = Canvas(60, 50);
    for (Surface* s : {&euro, &e, &box}) SelectFont(table, *s, 1, NoFiles());
    TextOut(euro, 5, 0, "\x80");
    TextOut(e, 5, 0, "\xe9");
    TextOut(box, 5, 0, "\x81");
    // Ink is required as well, since a blank euro would also differ from the box.
    EXPECT_TRUE(InkOf(euro, kEmpty).any());
    EXPECT_NE(euro.pixels, box.pixels);
    EXPECT_NE(e.pixels, box.pixels);
    EXPECT_NE(euro.pixels, e.pixels);
}

TEST(Text, BoxCentresWithTheCellOnTheBottom) {
    FontTable table;
    Surface box = Canvas(300, 100), line = Canvas(300, 100);
    SelectFont(table, box, 0, NoFiles());
    SelectFont(table, line, 0, NoFiles());
    // Baseline alignment is set on purpose: if DrawTextInBox obeyed it, the line would shift and
    // no longer match the one drawn with Top.
    SetTextAlign(box, TextAlign::Baseline);  // the box ignores the alignment
    const int32_t width = MeasureTextWidth(box, "Centred");
    DrawTextInBox(box, 40, 10, 240, 90, "Centred", 7);
    SetTextAlign(line, TextAlign::Top);
    // The x is the middle of 40 and 240 less half the width, and the y is 90 - 18 = 72, which puts
    // the 18-pixel cell on the bottom edge.
    TextOut(line, (40 + 240 - width) / 2, 90 - 18, "Centred");
    EXPECT_TRUE(InkOf(box, kEmpty).any());
    EXPECT_EQ(box.pixels, line.pixels);

    // Clipped to the box: a line wider than it touches nothing outside.
    Surface narrow = Canvas(300, 100);
    SelectFont(table, narrow, 0, NoFiles());
    // The box is 10 rows high and the cell 18, so the cell spans rows 42 to 59 and is cut at the
    // top as well as on both sides.
    DrawTextInBox(narrow, 100, 50, 140, 60, "A line far wider than its box", 29);
    const Ink ink = InkOf(narrow, kEmpty);
    ASSERT_TRUE(ink.any());
    EXPECT_GE(ink.left, 100);
    // The right and bottom edges are exclusive: column 139 and row 59 are the last that may hold
    // ink.
    EXPECT_LT(ink.right, 140);
    EXPECT_GE(ink.top, 50);
    EXPECT_LT(ink.bottom, 60);
}

// Extreme coordinates would overflow if glyph offsets were simply added to them. The loops carry
// no expectation of their own; what counts is that the calls return without writing outside the
// pixels.
TEST(Text, OutputAtAnyPositionStaysInsideTheSurface) {
    FontTable table;
    Surface s = Canvas(50, 20);
    SelectFont(table, s, 0, NoFiles());
    const std::string all = [] {
        std::string t;
        // Starts at 1, so the string holds every byte value but zero, 255 in all, which is the
        // count passed to DrawTextInBox.
        for (int c = 1; c < 256; ++c) t += static_cast<char>(c);
        return t;
    }();
    const int32_t positions[] = {INT_MIN, -1000, -5, 0, 10, 45, 1000, INT_MAX};
    for (TextAlign align : {TextAlign::Top, TextAlign::Baseline}) {
        SetTextAlign(s, align);
        for (int32_t x : positions) {
            for (int32_t y : positions) TextOut(s, x, y, all);
        }
        DrawTextInBox(s, INT_MIN, INT_MIN, INT_MAX, INT_MAX, all.data(), 255);
        // The corners are swapped, which makes a box with nothing inside and a width that doesn't
        // fit in an int32_t.
        DrawTextInBox(s, INT_MAX, INT_MAX, INT_MIN, INT_MIN, all.data(), 255);
    }
    EXPECT_TRUE(InkOf(s, kEmpty).any());
}

TEST(Text, ControlBytesInkNothingAndTakeNoRoom) {
    // Line ends and tabs at the end of a ticker or status text are no letters: no
    // missing-glyph box, no gap, in the default face and in DejaVu Sans alike.
    for (const char* face : {"", "DejaVu Sans"}) {
        FontTable table;
        if (face[0] != 0) AddFont(table, "", face, 30);
        // The empty face name stands for the default font, which sits in slot 0 without being
        // added; the named one lands in slot 1.
        const int32_t number = face[0] != 0 ? 1 : 0;
        Surface s = Canvas(200, 60);
        ASSERT_TRUE(SelectFont(table, s, number, NoFiles()));
        std::string controls;
        // Includes the zero byte, so this string has to be passed with its length and not as a C
        // string.
        for (int c = 0; c < 32; ++c) controls += static_cast<char>(c);
        EXPECT_EQ(MeasureTextWidth(s, controls), 0) << face;
        EXPECT_EQ(MeasureTextWidth(s, "ab\r\n\t"), MeasureTextWidth(s, "ab")) << face;
        SetTextAlign(s, TextAlign::Top);
        TextOut(s, 10, 10, controls);
        DrawTextInBox(s, 0, 0, 200, 60, controls.data(), 32);
        // Also matters for the comparison below: `s` is drawn on again and must still be blank to
        // match the fresh `plain`.
        EXPECT_FALSE(InkOf(s, kEmpty).any()) << face;

        // Control bytes inside a text leave the letters where they were.
        Surface plain = Canvas(200, 60);
        SelectFont(table, plain, number, NoFiles());
        SetTextAlign(plain, TextAlign::Top);
        TextOut(s, 10, 10, std::string_view("a\tb\r\n", 5));
        TextOut(plain, 10, 10, "ab");
        EXPECT_EQ(s.pixels, plain.pixels) << face;
    }
}

// A real data file holding the renamed face, read back through the engine.
TEST(Fonts, EngineSelectsArchiveFontAndStoresTheRunningStyle) {
    const std::vector<ArchiveInput> inputs = {
        {"fonts/kel.ttf", RenamedFontBytes(), Packing::kAuto},
        {"readme.txt", {'h', 'i'}, Packing::kPlain},
    };
    const auto data = BuildArchive(inputs);
    ASSERT_TRUE(data);
    const std::filesystem::path file =
        std::filesystem::path(KEL_BINARY_DIR) / "text_test_fonts.dat";
    {
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data->data()), std::streamsize(data->size()));
    }
    std::unique_ptr<ArchiveSource> source = OpenArchiveSource(file.string());
    ASSERT_TRUE(source);
    // The engine gets a bare pointer to the source. `source` is declared first and is therefore
    // destroyed after the engine.
    Engine engine(nullptr, source.get());
    engine.documents.entries[0] = std::make_unique<Document>();
    engine.documents.count = 1;
    // The running style is the entry after the current page, so with the document on page 0 it is
    // entry 1. Its font and colour get recognizable values that a wrong write would change.
    PageEntry& style = engine.documents.entries[0]->pages[1];
    style.font = 7;
    style.colour = 0x010203;

    AddFont(engine.fonts, "FONTS/KEL.TTF", "KelTestFace", 22);  // the archive ignores case
    Surface s = Canvas(10, 10);
    // Selecting with IntoRunningStyle does two things: it changes the surface's font and writes
    // the slot number into the document's style. The cases below pull the two apart.
    SelectStyleFont(engine, s, 1, StyleRecord::IntoRunningStyle);
    ASSERT_NE(CurrentFont(s), nullptr);
    EXPECT_EQ(FontFamilyName(*CurrentFont(s)), "KelTestFace");
    EXPECT_EQ(style.font, 1);

    const Font* selected = CurrentFont(s);
    // A refused number must reach neither the surface nor the style; recording it would leave the
    // style with a slot that doesn't exist.
    for (int32_t number : {-1, 16, -7}) {
        SelectStyleFont(engine, s, number, StyleRecord::IntoRunningStyle);
        EXPECT_EQ(CurrentFont(s), selected);
        EXPECT_EQ(style.font, 1);
    }
    SelectStyleFont(engine, s, 0, StyleRecord::SurfaceOnly);
    EXPECT_NE(CurrentFont(s), selected);
    EXPECT_EQ(style.font, 1);
    SelectStyleFont(engine, s, 5, StyleRecord::IntoRunningStyle);  // a free slot is still recorded
    EXPECT_EQ(style.font, 5);

    SetStyleColour(engine, s, 0xABCDEF, StyleRecord::SurfaceOnly);
    EXPECT_EQ(s.textColour, 0xABCDEFu);
    EXPECT_EQ(style.colour, 0x010203);
    SetStyleColour(engine, s, 0x445566, StyleRecord::IntoRunningStyle);
    EXPECT_EQ(style.colour, 0x445566);

    // Without a document nothing is recorded, and nothing breaks.
    engine.documents.entries[0].reset();
    engine.documents.count = 0;
    SelectStyleFont(engine, s, 1, StyleRecord::IntoRunningStyle);
    SetStyleColour(engine, s, 0x111111, StyleRecord::IntoRunningStyle);
    // The surface has moved to slot 0 since `selected` was stored. Getting the same address back
    // shows that slot 1 still works without a document and reuses its font.
    EXPECT_EQ(CurrentFont(s), selected);
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace kel
