/*
 * Checks how text bytes become letters and how those letters are drawn. The first half feeds byte
 * strings to the encoding functions: the choice between UTF-8 and Windows-1252 for a whole text,
 * UTF-16 turned into UTF-8, single letters decoded and encoded, and texts cut to a length. The
 * second half draws through a FontTable and compares whole surfaces and widths with what FreeType
 * gives for the same face, size and pen position. Texts whose ends matter are passed in blocks of
 * their exact size.
 */
#include "gfx/encoding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gfx/text.h"
#include "tests/support/freetype_reference.h"
#include "tests/support/installed_fonts.h"

namespace kel {
namespace {

using testing::InstalledFontFile;
using testing::ReferenceFace;
using testing::Utf8;

// A ground that is neither zero nor the ink, so pixels wrongly cleared show up as well as pixels
// wrongly drawn.
constexpr uint32_t kPaper = 0x0A0A0A0Au;

Surface Paper(int32_t w, int32_t h) {
    Surface s = CreateDibSurface(w, h);
    FillRect(s, 0, 0, w, h, kPaper);
    return s;
}

// The bytes in a heap block of exactly their size, no terminator: a read past them
// is a sanitizer error.
std::unique_ptr<char[]> Exact(const std::string& bytes) {
    // An empty text still gives a non-null pointer, to a block of no bytes.
    auto block = std::make_unique<char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), block.get());
    return block;
}

TEST(Encoding, DecidedForTheWholeText) {
    // A mark at the front settles for UTF-8 whatever follows. Without one, the text must be valid
    // throughout and hold a letter beyond ASCII: E4 opens a three-byte sequence, but the "s" after
    // it is no continuation, so that text is Windows-1252. Some literals are split in two because
    // a letter such as "c" or "b" right after a \x escape would be read as one more hex digit.
    const struct {
        const char* label;
        std::string text;
        TextEncoding expected;
    } cases[] = {
        {"ASCII", "Hello, party people", TextEncoding::Windows1252},
        {"empty", "", TextEncoding::Windows1252},
        {"Windows-1252 letters", "Jyv\xe4skyl\xe4 \x80 5", TextEncoding::Windows1252},
        {"UTF-8 letters", "Jyv\xc3\xa4skyl\xc3\xa4", TextEncoding::Utf8},
        {"a four-byte letter", "clef \xf0\x9d\x84\x9e", TextEncoding::Utf8},
        {"mark and ASCII", "\xef\xbb\xbf<FONT type=1>", TextEncoding::Utf8},
        {"a mark and nothing after it", "\xef\xbb\xbf", TextEncoding::Utf8},
        {"mark before an invalid byte",
         "\xef\xbb\xbf"
         "caf\xe9",
         TextEncoding::Utf8},
        // One invalid byte makes the whole text Windows-1252.
        {"valid, then one Windows-1252 byte", "J\xc3\xa4 caf\xe9", TextEncoding::Windows1252},
        {"overlong slash", "a\xc0\xaf", TextEncoding::Windows1252},
        {"overlong three bytes", "\xe0\x80\xaf", TextEncoding::Windows1252},
        {"surrogate", "\xed\xa0\x80", TextEncoding::Windows1252},
        {"past U+10FFFF", "\xf4\x90\x80\x80", TextEncoding::Windows1252},
        {"cut by the end", "ab\xc3", TextEncoding::Windows1252},
        {"cut four-byte letter", "ab\xf0\x9f\x98", TextEncoding::Windows1252},
        {"stray continuation",
         "a\x80"
         "b",
         TextEncoding::Windows1252},
        {"half a mark", "\xef\xbb", TextEncoding::Windows1252},
    };
    for (const auto& c : cases) {
        const auto exact = Exact(c.text);
        EXPECT_EQ(DetectEncoding(exact.get(), c.text.size()), c.expected) << c.label;
    }
}

// What Notepad's "Unicode" and "Unicode big endian" save, read as the UTF-8 they stand for.
TEST(Encoding, Utf16WithItsMarkReadsAsUtf8) {
    // Low byte first: U+0141 becomes 41 01.
    const auto le = [](std::u16string units) {
        std::string bytes = "\xFF\xFE";
        for (char16_t u : units) {
            bytes += static_cast<char>(u & 0xFF);
            bytes += static_cast<char>(u >> 8);
        }
        return bytes;
    };
    const auto be = [](std::u16string units) {
        std::string bytes = "\xFE\xFF";
        for (char16_t u : units) {
            bytes += static_cast<char>(u >> 8);
            bytes += static_cast<char>(u & 0xFF);
        }
        return bytes;
    };
    const std::string mark = kUtf8Mark;
    // U+1F600 is the pair D83D DE00 and becomes one four-byte letter; half a pair becomes U+FFFD,
    // which is EF BF BD. Lone halves are appended as char16_t values because an escape cannot name
    // a surrogate. A last byte without a partner is dropped.
    const struct {
        const char* label;
        std::string bytes;
        std::string expected;  // behind the UTF-8 mark
    } cases[] = {
        {"little-endian", le(u"<FONT type=1>Łódź\r\n"),
         "<FONT type=1>\xC5\x81\xC3\xB3"
         "d\xC5\xBA\r\n"},
        {"big-endian", be(u"Ελληνικά"),
         "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC"},
        {"a surrogate pair", le(u"a\U0001F600b"),
         "a\xF0\x9F\x98\x80"
         "b"},
        {"an unpaired high surrogate", le(std::u16string(u"a") + char16_t(0xD83D) + u"b"),
         "a\xEF\xBF\xBD"
         "b"},
        {"an unpaired low surrogate at the end", le(std::u16string(u"a") + char16_t(0xDE00)),
         "a\xEF\xBF\xBD"},
        {"a high surrogate cut off by the end", le(std::u16string(u"a") + char16_t(0xD83D)),
         "a\xEF\xBF\xBD"},
        {"an odd byte count", le(u"ab") + "c", "ab"},
        {"only the mark", "\xFF\xFE", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        ASSERT_TRUE(StartsWithUtf16Mark(bytes, c.bytes.size()));
        // The capacity is an upper bound worked out from the byte count alone; the call returns
        // what it really wrote, mark included, and the string is cut to that. A unit of two bytes
        // can grow to three, so the input's size would not be enough.
        std::string out(Utf16AsUtf8Capacity(c.bytes.size()), '\0');
        out.resize(Utf16AsUtf8(bytes, c.bytes.size(), out.data()));
        EXPECT_EQ(out, mark + c.expected);
        // Returning the size itself means that no invalid byte was found.
        EXPECT_EQ(FirstInvalidUtf8(out.data(), out.size()), out.size());
    }
    const uint8_t utf8[] = {0xEF, 0xBB, 0xBF, 'a'};
    EXPECT_FALSE(StartsWithUtf16Mark(utf8, sizeof utf8));
    const uint8_t one[] = {0xFF};
    EXPECT_FALSE(StartsWithUtf16Mark(one, 1));
}

TEST(Encoding, LettersAndTheirLengths) {
    // A letter that cannot be decoded has length 1, so a caller steps over a bad sequence one byte
    // at a time and picks up at the next good letter. For E2 82 AC the payload bits give 0x2000 +
    // 0x80 + 0x2C = U+20AC. The same two bytes C5 81 are one letter in UTF-8 and start with the
    // letter C5 in Windows-1252.
    const struct {
        std::string bytes;
        TextEncoding encoding;
        char32_t codePoint;
        int32_t length;
    } cases[] = {
        {"A", TextEncoding::Utf8, U'A', 1},
        {"\xc5\x81", TextEncoding::Utf8, U'Ł', 2},
        {"\xe2\x82\xac", TextEncoding::Utf8, U'€', 3},
        {"\xf0\x9d\x84\x9e", TextEncoding::Utf8, 0x1D11E, 4},
        {"\xf4\x8f\xbf\xbf", TextEncoding::Utf8, 0x10FFFF, 4},
        {"\xc0\xaf", TextEncoding::Utf8, kNoCodePoint, 1},
        {"\xed\xbf\xbf", TextEncoding::Utf8, kNoCodePoint, 1},
        {"\xe2\x82", TextEncoding::Utf8, kNoCodePoint, 1},
        {"\xff", TextEncoding::Utf8, kNoCodePoint, 1},
        {"\xc5\x81", TextEncoding::Windows1252, 0xC5, 1},
        {"\x80", TextEncoding::Windows1252, U'€', 1},
    };
    for (const auto& c : cases) {
        const auto exact = Exact(c.bytes);
        const Letter letter = DecodeLetter(exact.get(), c.bytes.size(), c.encoding);
        EXPECT_EQ(letter.codePoint, c.codePoint) << c.bytes;
        EXPECT_EQ(letter.length, c.length) << c.bytes;
    }
    // At the end of a text the length is 0, so a loop that adds lengths has to test for the end
    // itself.
    EXPECT_EQ(DecodeLetter("", 0, TextEncoding::Utf8).length, 0);
    // A zero byte is no continuation: decoding a terminated text stops at it.
    EXPECT_EQ(Utf8SequenceLength("\xe2\0\xac", 3), 0);

    // All 256 bytes survive the way to a code point and back, so no two of them may share a code
    // point.
    for (int b = 0; b < 256; ++b) {
        EXPECT_EQ(Windows1252FromCodePoint(CodePointFromWindows1252(uint8_t(b))), b) << b;
    }
    EXPECT_EQ(Windows1252FromCodePoint(U'Ł'), -1);
    EXPECT_EQ(Windows1252FromCodePoint(0x80), -1);  // a C1 control the code page has not
    // Room for the longest sequence; no terminator is written, and the returned length says how
    // much is filled. Surrogates and values past U+10FFFF give 0.
    char out[4];
    EXPECT_EQ(EncodeUtf8(0xD800, out), 0);
    EXPECT_EQ(EncodeUtf8(0x110000, out), 0);
    for (char32_t c : {U'A', U'ö', U'Ł', U'€', char32_t(0x1D11E)}) {
        const int32_t n = EncodeUtf8(c, out);
        EXPECT_EQ(DecodeLetter(out, size_t(n), TextEncoding::Utf8).codePoint, c);
    }
}

TEST(Encoding, LengthLimitsCutAtALetterBoundary) {
    // A tail is dropped if more bytes could still complete it: F4 8F may go on, so 1 byte is left.
    // C0 can start nothing, so cutting there would gain nothing and the bytes stay. In
    // Windows-1252 each byte is a letter and the length is kept as it is.
    const struct {
        std::string text;
        size_t whole;  // bytes left by WholeLetters
    } cases[] = {
        {"abc", 3},
        {"a\xc5\x81", 3},
        {"a\xc5", 1},
        {"a\xe2\x82", 1},
        {"a\xe2", 1},
        {"a\xf0\x9d\x84", 1},
        {"a\xf4\x8f", 1},
        {"a\xe0\xa0", 1},
        {"a\xf0\x9d\x84\x9e", 5},
        // Not the start of any letter: kept as the invalid bytes they are.
        {"a\xc0", 2},
        {"a\x80\x80", 3},
    };
    for (const auto& c : cases) {
        const auto exact = Exact(c.text);
        EXPECT_EQ(WholeLetters(exact.get(), c.text.size(), TextEncoding::Utf8), c.whole) << c.text;
        EXPECT_EQ(WholeLetters(exact.get(), c.text.size(), TextEncoding::Windows1252),
                  c.text.size());
    }
    // Seven bytes but four letters: three pairs and a plain "d".
    EXPECT_EQ(CountLetters("\xc5\x81\xc3\xb3"
                           "d\xc5\xba",
                           7, TextEncoding::Utf8),
              4u);
    EXPECT_EQ(FirstInvalidUtf8("ok\xc3\xa4 \xe9", 6), 5u);
    EXPECT_EQ(FirstInvalidUtf8("ok", 2), 2u);
}

class Utf8Text : public ::testing::Test {
  protected:
    void SetUp() override {
        file_ = InstalledFontFile("DejaVu Sans");
        AddFont(table_, "", "DejaVu Sans", kSize);
    }
    Surface Canvas(int32_t w, int32_t h) {
        Surface s = Paper(w, h);
        // Font 1 is the one added in SetUp. The callback supplies no font data, so the glyphs have
        // to come from the installed face that the reference opens by its file.
        SelectFont(table_, s, 1, [](std::string_view) { return std::vector<uint8_t>{}; });
        SetTextColour(s, kInk);
        // With this alignment the y given to TextOut is the baseline, which is what the reference
        // is given too.
        SetTextAlign(s, TextAlign::Baseline);
        return s;
    }
    static constexpr int32_t kSize = 30;
    static constexpr uint32_t kInk = 0x20D040;
    std::string file_;
    FontTable table_;
};

// Polish, Czech, Finnish, German and Greek letters as FreeType itself renders them.
TEST_F(Utf8Text, LettersAreFreeTypesOwnGlyphs) {
    ReferenceFace face(file_, kSize);
    ASSERT_TRUE(face.ok());
    const std::u32string words[] = {U"Łódź",      U"Gdańsk", U"Świnoujście", U"Žluťoučký kůň",
                                    U"Jyväskylä", U"Grüße",  U"Καλημέρα",    U"€ „…“ ™"};
    for (const std::u32string& word : words) {
        const std::string bytes = Utf8(word);
        Surface drawn = Canvas(420, 50), expected = Paper(420, 50);
        TextOut(drawn, 3, 36, bytes, TextEncoding::Utf8);
        // The reference returns where its pen stopped, so the width is that less the starting x of
        // 3.
        const int32_t end = face.Draw(expected, 3, 36, word, kInk);
        // Guards the comparison below, which two empty surfaces would pass as well.
        EXPECT_NE(drawn.pixels, Paper(420, 50).pixels);
        EXPECT_EQ(drawn.pixels, expected.pixels) << bytes;
        EXPECT_EQ(MeasureTextWidth(drawn, bytes, TextEncoding::Utf8), end - 3) << bytes;
    }
}

// Every letter of the code page: its byte and its UTF-8 form give the same pixels.
TEST_F(Utf8Text, EveryWindows1252LetterDrawsAlikeInBothEncodings) {
    // Starts at the space, leaving out the control bytes. Without an encoding argument TextOut
    // reads the byte as Windows-1252.
    for (int b = 32; b < 256; ++b) {
        const std::string byte(1, char(b));
        const std::string utf8 = Utf8(std::u32string(1, CodePointFromWindows1252(uint8_t(b))));
        Surface one = Canvas(60, 50), other = Canvas(60, 50);
        TextOut(one, 10, 36, byte);
        TextOut(other, 10, 36, utf8, TextEncoding::Utf8);
        ASSERT_EQ(one.pixels, other.pixels) << b;
        ASSERT_EQ(MeasureTextWidth(one, byte), MeasureTextWidth(other, utf8, TextEncoding::Utf8));
    }
}

// Malformed bytes and letters the face lacks draw nothing and take the width of the
// face's default glyph; nothing is read past the text.
TEST_F(Utf8Text, BadBytesAndMissingLettersDrawNothing) {
    ReferenceFace face(file_, kSize);
    ASSERT_TRUE(face.ok());
    // The test stands on a code point the face lacks; its advance is the width a missing letter
    // must take.
    ASSERT_FALSE(face.Has(0x10FFFD));
    const int32_t missing = face.Advance(std::u32string(1, char32_t(0x10FFFD)));
    ASSERT_GT(missing, 0);
    // Each byte of a malformed sequence counts as a missing letter of its own, so E0 80 AF makes
    // three. F4 8F BF BD is well formed, U+10FFFD, and makes one, however many bytes it has.
    const struct {
        const char* label;
        std::string bad;
        int32_t letters;  // how many missing letters the bytes make
    } cases[] = {
        {"overlong", "\xc0\xaf", 2},
        {"overlong three bytes", "\xe0\x80\xaf", 3},
        {"surrogate", "\xed\xa0\x80", 3},
        {"past U+10FFFF", "\xf4\x90\x80\x80", 4},
        {"stray continuation", "\x80", 1},
        {"never a lead", "\xff\xfe", 2},
        {"a four-byte letter the face lacks", "\xf4\x8f\xbf\xbd", 1},
        {"two of them", "\xf3\xa0\x80\x81\xf4\x8f\xbf\xbd", 2},
    };
    for (const auto& c : cases) {
        // In the middle, the "b" shows how far the bad bytes moved the pen; at the end, the exact
        // block shows that nothing beyond them is read.
        for (bool atEnd : {false, true}) {
            const std::string text = atEnd ? "ab" + c.bad : "a" + c.bad + "b";
            const auto exact = Exact(text);
            Surface drawn = Canvas(300, 50), expected = Paper(300, 50);
            TextOut(drawn, 5, 36, exact.get(), int32_t(text.size()), TextEncoding::Utf8);
            const int32_t afterA = face.Draw(expected, 5, 36, U"a", kInk);
            if (atEnd) {
                face.Draw(expected, afterA, 36, U"b", kInk);
            } else {
                // Two bad bytes put the "b" at afterA + 2 * missing.
                face.Draw(expected, afterA + c.letters * missing, 36, U"b", kInk);
            }
            EXPECT_EQ(drawn.pixels, expected.pixels) << c.label << (atEnd ? " at the end" : "");
            EXPECT_EQ(
                MeasureText(drawn, exact.get(), int32_t(text.size()), TextEncoding::Utf8).width,
                face.Advance(U"ab") + c.letters * missing)
                << c.label;
        }
    }
    // A sequence cut by the end of the text is one missing letter per byte.
    for (const std::string cut : {"a\xc5", "a\xe2\x82", "a\xf0\x9d\x84"}) {
        const auto exact = Exact(cut);
        Surface drawn = Canvas(300, 50), expected = Paper(300, 50);
        TextOut(drawn, 5, 36, exact.get(), int32_t(cut.size()), TextEncoding::Utf8);
        face.Draw(expected, 5, 36, U"a", kInk);
        EXPECT_EQ(drawn.pixels, expected.pixels);
    }
    // The jumpy text's single letters: no code point draws nothing at all.
    Surface lone = Canvas(100, 50);
    // Three ways to have nothing to draw: no code point, a surrogate, and a letter outside the
    // face.
    TextOutLetter(lone, 5, 36, kNoCodePoint);
    TextOutLetter(lone, 5, 36, 0xD800);
    TextOutLetter(lone, 5, 36, 0x10FFFD);
    EXPECT_EQ(lone.pixels, Paper(100, 50).pixels);
}

}  // namespace
}  // namespace kel
