// Which letters a text's bytes stand for. A text is Windows-1252 (one byte a letter)
// or UTF-8 (one to four bytes a letter); the choice is made once for a whole text
// and travels with it. Attribute values and file names stay byte strings either way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kel {

enum class TextEncoding : uint8_t { Windows1252, Utf8 };

// The byte-order mark a UTF-8 text may start with.
inline constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";
inline constexpr size_t kUtf8MarkSize = 3;

// Stands for a byte that starts no well-formed UTF-8 sequence.
inline constexpr char32_t kNoCodePoint = 0xFFFFFFFFu;

// Bytes of the well-formed UTF-8 sequence at `text` (1 to 4, never more than
// `available`), or 0 when the bytes there are none: overlong forms, surrogates,
// values past U+10FFFF, stray continuation bytes and sequences cut short. A zero
// byte is never a continuation, so a zero-terminated text is never read past.
int32_t Utf8SequenceLength(const char* text, size_t available);

// The letter at `text`: its code point (kNoCodePoint for an invalid byte in a
// UTF-8 text) and its length in bytes, at least 1 when available > 0.
struct Letter {
    char32_t codePoint = kNoCodePoint;
    int32_t length = 0;
};
Letter DecodeLetter(const char* text, size_t available, TextEncoding encoding);

// Whether the text starts with the byte-order mark.
bool StartsWithUtf8Mark(const char* text, size_t size);

// Whether the bytes start with a UTF-16 byte-order mark, little- or big-endian (a text
// that Windows editors save as "Unicode").
bool StartsWithUtf16Mark(const uint8_t* bytes, size_t size);
// Room Utf16AsUtf8 needs for `size` bytes of UTF-16.
size_t Utf16AsUtf8Capacity(size_t size);
// The UTF-8 text, behind a UTF-8 mark, of UTF-16 that starts with its mark: an unpaired
// surrogate becomes U+FFFD and an odd last byte is dropped. Returns the length written.
size_t Utf16AsUtf8(const uint8_t* bytes, size_t size, char* out);
// UTF-8 when the text starts with the mark, or when it is well-formed UTF-8 and
// holds at least one multi-byte letter; Windows-1252 otherwise (a Windows-1252 text
// with letters above 127 is practically never well-formed UTF-8, and pure ASCII
// reads the same either way).
TextEncoding DetectEncoding(const char* text, size_t size);
// Offset of the first byte of a UTF-8 text that starts no well-formed sequence, or
// `size` when there is none.
size_t FirstInvalidUtf8(const char* text, size_t size);

// The length of the longest prefix of text[0, length) that ends on a letter
// boundary: in UTF-8 a well-formed sequence cut by the end is left out.
size_t WholeLetters(const char* text, size_t length, TextEncoding encoding);
// Cuts a zero-terminated field back to whole letters.
void TrimToWholeLetters(char* field, size_t size, TextEncoding encoding);

// Number of letters in text[0, length).
size_t CountLetters(const char* text, size_t length, TextEncoding encoding);

// The Unicode code point of a Windows-1252 byte.
char32_t CodePointFromWindows1252(uint8_t byte);
// The Windows-1252 byte of a code point, or -1 when the code page has none.
int32_t Windows1252FromCodePoint(char32_t codePoint);

// Writes the UTF-8 form of a code point into out (4 bytes); returns its length, 0
// for a value that is no code point.
int32_t EncodeUtf8(char32_t codePoint, char (&out)[4]);

}  // namespace kel
