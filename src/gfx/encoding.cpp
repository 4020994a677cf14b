/*
 * Turns text bytes into code points and back for Windows-1252 and UTF-8, and finds where letters
 * begin and end. Utf8SequenceLength alone decides what well-formed UTF-8 is; decoding, detection,
 * the search for invalid bytes and the trimming of cut text all rest on it, so they agree on
 * letter boundaries. Windows-1252 uses one table in both directions. UTF-16 is rewritten as UTF-8
 * behind a mark, by which DetectEncoding recognises the result. No state is kept between calls.
 */
#include "gfx/encoding.h"

#include <cstring>
#include <initializer_list>

namespace kel {

namespace {

// Indexed by byte minus 0x80. Entries such as 0x0081 map a byte to itself, so each byte decodes to
// something and converts back to the same byte.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Plain char may be signed: without the cast, 0xC3 could come out negative and fail the range
// tests.
inline uint8_t Byte(const char* text, size_t i) {
    return static_cast<uint8_t>(text[i]);
}

inline bool InRange(uint8_t byte, uint8_t low, uint8_t high) {
    return byte >= low && byte <= high;
}

}  // namespace

int32_t Utf8SequenceLength(const char* text, size_t available) {
    if (available == 0) return 0;
    const uint8_t lead = Byte(text, 0);
    if (lead < 0x80) return 1;
    // The second byte's range depends on the lead: it rules out overlong forms,
    // surrogates and values past U+10FFFF.
    int32_t length = 0;
    // The defaults suit most leads; the branches below narrow one end. E0 80 80 fails because 0x80
    // is under 0xA0, and ED A0 80, which would be the surrogate U+D800, because 0xA0 is over 0x9F.
    uint8_t low = 0x80, high = 0xBF;
    if (InRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (lead == 0xE0) {
        length = 3, low = 0xA0;
    } else if (lead == 0xED) {
        length = 3, high = 0x9F;
    } else if (InRange(lead, 0xE1, 0xEF)) {
        length = 3;
    } else if (lead == 0xF0) {
        length = 4, low = 0x90;
    } else if (lead == 0xF4) {
        length = 4, high = 0x8F;
    } else if (InRange(lead, 0xF1, 0xF3)) {
        length = 4;
    } else {
        // Continuation bytes, the leads C0 and C1 (only overlong forms) and F5 upwards (past
        // U+10FFFF) end here.
        return 0;
    }
    // Must come before the continuation bytes are read, as they may lie beyond the text.
    if (available < static_cast<size_t>(length)) return 0;
    if (!InRange(Byte(text, 1), low, high)) return 0;
    for (int32_t i = 2; i < length; ++i) {
        if (!InRange(Byte(text, static_cast<size_t>(i)), 0x80, 0xBF)) return 0;
    }
    return length;
}

Letter DecodeLetter(const char* text, size_t available, TextEncoding encoding) {
    if (available == 0) return {};
    const uint8_t lead = Byte(text, 0);
    if (encoding == TextEncoding::Windows1252) return {CodePointFromWindows1252(lead), 1};
    const int32_t length = Utf8SequenceLength(text, available);
    switch (length) {
        case 1:
            return {lead, 1};
        case 2:
            // The lead's low bits go on top, six bits from each following byte below: C3 A9 gives
            // 3 << 6 | 0x29 = 0xE9.
            return {char32_t(lead & 0x1F) << 6 | (Byte(text, 1) & 0x3F), 2};
        case 3:
            return {char32_t(lead & 0x0F) << 12 | char32_t(Byte(text, 1) & 0x3F) << 6 |
                        (Byte(text, 2) & 0x3F),
                    3};
        case 4:
            return {char32_t(lead & 0x07) << 18 | char32_t(Byte(text, 1) & 0x3F) << 12 |
                        char32_t(Byte(text, 2) & 0x3F) << 6 | (Byte(text, 3) & 0x3F),
                    4};
        default:
            // Length 1 keeps loops such as CountLetters moving past a bad byte, which thus counts
            // as one letter.
            return {kNoCodePoint, 1};
    }
}

bool StartsWithUtf8Mark(const char* text, size_t size) {
    return size >= kUtf8MarkSize && std::memcmp(text, kUtf8Mark, kUtf8MarkSize) == 0;
}

size_t FirstInvalidUtf8(const char* text, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (Byte(text, i) < 0x80) {
            ++i;
            continue;
        }
        const int32_t length = Utf8SequenceLength(text + i, size - i);
        if (length == 0) return i;
        i += static_cast<size_t>(length);
    }
    return size;
}

TextEncoding DetectEncoding(const char* text, size_t size) {
    if (StartsWithUtf8Mark(text, size)) return TextEncoding::Utf8;
    bool multiByte = false;
    size_t i = 0;
    while (i < size) {
        if (Byte(text, i) < 0x80) {
            ++i;
            continue;
        }
        const int32_t length = Utf8SequenceLength(text + i, size - i);
        // One malformed sequence settles it, however many valid ones came before.
        if (length == 0) return TextEncoding::Windows1252;
        multiByte = true;
        i += static_cast<size_t>(length);
    }
    return multiByte ? TextEncoding::Utf8 : TextEncoding::Windows1252;
}

size_t WholeLetters(const char* text, size_t length, TextEncoding encoding) {
    if (encoding != TextEncoding::Utf8 || length == 0) return length;
    // Only the last few bytes can belong to a sequence the end cut.
    size_t start = length;
    // A cut sequence has at most three bytes left, so the search for its lead goes no further
    // back.
    for (size_t back = 1; back <= 3 && back <= length; ++back) {
        const uint8_t byte = Byte(text, length - back);
        if ((byte & 0xC0) != 0x80) {
            start = length - back;
            break;
        }
    }
    // Nothing to cut when the last three bytes are all continuations, or when the byte found is
    // ASCII.
    if (start == length || Byte(text, start) < 0xC0) return length;
    const int32_t whole = Utf8SequenceLength(text + start, length - start);
    if (whole != 0) return length;
    // Cut short, or never well-formed: a prefix of a sequence the end cut goes.
    const size_t tail = length - start;
    // The second byte's allowed range depends on the lead; one of these fits each.
    for (const char second : {'\x80', '\x90', '\xA0'}) {
        // Fills the missing bytes with continuations to see whether the tail could have been
        // completed. For "a" E2 82 the tail E2 82 becomes E2 82 80, length 3 against 2, so the
        // result is 1. A tail no filling completes, such as a lone FF, is kept.
        char padded[4] = {'\x80', second, '\x80', '\x80'};
        std::memcpy(padded, text + start, tail);
        if (Utf8SequenceLength(padded, sizeof padded) > static_cast<int32_t>(tail)) return start;
    }
    return length;
}

void TrimToWholeLetters(char* field, size_t size, TextEncoding encoding) {
    if (size == 0) return;
    // Stopping at size - 1 keeps the terminator inside the field, even when the field held no
    // zero.
    const size_t length = strnlen(field, size - 1);
    field[WholeLetters(field, length, encoding)] = 0;
}

size_t CountLetters(const char* text, size_t length, TextEncoding encoding) {
    if (encoding == TextEncoding::Windows1252) return length;
    size_t count = 0;
    for (size_t i = 0; i < length; ++count) {
        i += static_cast<size_t>(DecodeLetter(text + i, length - i, encoding).length);
    }
    return count;
}

char32_t CodePointFromWindows1252(uint8_t byte) {
    if (byte >= 0x80 && byte < 0xA0) return kWindows1252High[byte - 0x80];
    return byte;
}

int32_t Windows1252FromCodePoint(char32_t codePoint) {
    if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return static_cast<int32_t>(codePoint);
    // Code points 0x80 to 0x9F are searched too: 0x81 finds itself, while 0x80 gives -1 because
    // that byte stands for 0x20AC.
    for (int32_t i = 0; i < 32; ++i) {
        if (kWindows1252High[i] == codePoint) return 0x80 + i;
    }
    return -1;
}

int32_t EncodeUtf8(char32_t c, char (&out)[4]) {
    if (c < 0x80) {
        out[0] = static_cast<char>(c);
        return 1;
    }
    if (c < 0x800) {
        out[0] = static_cast<char>(0xC0 | (c >> 6));
        out[1] = static_cast<char>(0x80 | (c & 0x3F));
        return 2;
    }
    // Tested before anything is written, so out is untouched when 0 is returned; kNoCodePoint ends
    // here as well.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    if (c < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (c >> 12));
        out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (c >> 18));
    out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (c & 0x3F));
    return 4;
}

bool StartsWithUtf16Mark(const uint8_t* bytes, size_t size) {
    return size >= 2 &&
           ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF));
}

size_t Utf16AsUtf8Capacity(size_t size) {
    return kUtf8MarkSize + size / 2 * 3;  // a unit gives at most 3 bytes, a pair 4
}

// The caller must have checked the mark, since bytes[0] is read without a size test and alone
// decides the byte order. The output must have the room Utf16AsUtf8Capacity gives.
size_t Utf16AsUtf8(const uint8_t* bytes, size_t size, char* out) {
    const bool little = bytes[0] == 0xFF;
    const size_t units = size / 2;
    const auto unit = [&](size_t i) -> char32_t {
        const uint8_t a = bytes[2 * i];
        const uint8_t b = bytes[2 * i + 1];
        return little ? char32_t(a | b << 8) : char32_t(b | a << 8);
    };
    std::memcpy(out, kUtf8Mark, kUtf8MarkSize);
    size_t at = kUtf8MarkSize;
    // Starts at 1 because unit 0 is the UTF-16 mark, already replaced by the UTF-8 one.
    for (size_t i = 1; i < units; ++i) {
        char32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 &&
            unit(i + 1) <= 0xDFFF) {
            // Ten bits from each half: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
            // extra step of i then passes over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 1) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Replacing lone surrogates here means EncodeUtf8 never returns 0 below, so no unit
            // vanishes from the text.
            c = 0xFFFD;
        }
        char letter[4];
        const int32_t length = EncodeUtf8(c, letter);
        std::memcpy(out + at, letter, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
    }
    return at;
}

}  // namespace kel
