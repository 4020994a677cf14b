/*
 * Judges whether an archive entry's name can become a file inside a folder, and finds names that
 * such a folder would merge. Both jobs cut a name into parts at '/' and '\' alike. Folding decodes
 * a part to code points, maps and decomposes them through sorted tables, puts the combining marks
 * in order and encodes the result as UTF-8 again. EntryNameSet uses that folded form as its key
 * and keeps files and the folders above them in two maps, so the order of the Add calls decides
 * which name counts as the earlier one.
 */
#include "archive/names.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace kel {
namespace {

// Maps one code point to a slice of kFoldPool. AppendFolded finds it by binary search, so
// kFoldMappings must be sorted by `from`.
struct FoldMapping {
    char32_t from;
    uint16_t at;  // in kFoldPool
    uint8_t count;
};

// An inclusive range of code points that share one class. CombiningClass looks only at the last
// range starting at or before a code point, so the ranges must be sorted and must not overlap.
struct CombiningRange {
    char32_t first;
    char32_t last;
    uint8_t combiningClass;
};

#include "archive/name_folding_table.inc"

constexpr char32_t kReplacement = 0xFFFD;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// The length of the UTF-8 sequence at `i` and its code point, or 0 where the bytes there
// are not UTF-8 (overlong forms, surrogates, code points past U+10FFFF, cut sequences).
size_t Utf8At(std::string_view text, size_t i, char32_t& cp) {
    // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass the
    // test for ASCII.
    const auto lead = uint8_t(text[i]);
    const size_t extra = lead < 0x80                    ? 0
                         : lead >= 0xC2 && lead <= 0xDF ? 1
                         : (lead & 0xF0) == 0xE0        ? 2
                         : lead >= 0xF0 && lead <= 0xF4 ? 3
                                                        : 4;  // never a lead byte
    // The mask keeps the lead byte's payload: 0x1F, 0x0F or 0x07 for one, two or three further
    // bytes. C3 A9 gives 3, then 3 << 6 | 0x29 = U+00E9.
    cp = extra == 0 ? lead : lead & (0x3F >> extra);
    // Checking the last index here lets the loop read text[i + k] without a bound of its own.
    bool valid = extra < 4 && i + extra < text.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
        const auto next = uint8_t(text[i + k]);
        valid = (next & 0xC0) == 0x80;
        cp = cp << 6 | (next & 0x3F);
    }
    // Two-byte forms need no overlong test, because C0 and C1 were already refused as lead bytes.
    valid = valid && !(extra == 2 && cp < 0x800) &&
            !(extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) && !(cp >= 0xD800 && cp < 0xE000);
    return valid ? extra + 1 : 0;
}

// The code points of UTF-8 text; a run of bytes that are not UTF-8 is one U+FFFD.
std::u32string DecodeUtf8(std::string_view text) {
    std::u32string out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = 0;
        const size_t length = Utf8At(text, i, cp);
        if (length == 0) {
            // Stepping a single byte after a failure keeps valid text that follows a cut sequence:
            // E2 82 41 gives one U+FFFD and then 'A'.
            if (out.empty() || out.back() != kReplacement) out.push_back(kReplacement);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Writes the shortest form, the inverse of Utf8At: U+00E9 becomes C3 A9.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Returns 0 for a code point outside the ranges, which OrderMarks takes as the end of a run of
// marks.
uint8_t CombiningClass(char32_t cp) {
    const auto* end = std::end(kCombiningRanges);
    const auto* found = std::upper_bound(
        std::begin(kCombiningRanges), end, cp,
        [](char32_t value, const CombiningRange& range) { return value < range.first; });
    // Nothing starts at or before cp, and stepping back from here would leave the array.
    if (found == std::begin(kCombiningRanges)) return 0;
    --found;
    // The candidate starts at or before cp but may also end before it, when cp falls in a gap
    // between ranges.
    return cp <= found->last ? found->combiningClass : 0;
}

// One code point folded and decomposed, appended to `out`.
void AppendFolded(std::u32string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(char32_t(LowerAscii(char(cp))));
        return;
    }
    // Hangul syllables decompose by formula into their leading, vowel and trailing jamo.
    constexpr char32_t kSyllables = 0xAC00, kSyllableCount = 11172, kVowels = 21, kTrails = 28;
    if (cp >= kSyllables && cp < kSyllables + kSyllableCount) {
        // U+D55C has index 10588: 10588 / 588 = 18 gives U+1112, the remainder 4 / 28 = 0 gives
        // U+1161, and 10588 % 28 = 4 gives U+11AB.
        const char32_t index = cp - kSyllables;
        out.push_back(0x1100 + index / (kVowels * kTrails));
        out.push_back(0x1161 + index % (kVowels * kTrails) / kTrails);
        // Remainder 0 means the syllable has no trailing jamo, so U+11A7 itself is never written.
        if (index % kTrails != 0) out.push_back(0x11A7 + index % kTrails);
        return;
    }
    const auto* end = std::end(kFoldMappings);
    const auto* found =
        std::lower_bound(std::begin(kFoldMappings), end, cp,
                         [](const FoldMapping& m, char32_t value) { return m.from < value; });
    if (found == end || found->from != cp) {
        out.push_back(cp);
        return;
    }
    // The slice is appended as it stands and not folded again, so the pool has to hold finished
    // text.
    out.append(kFoldPool + found->at, found->count);
}

// Marks in canonical order: each run of combining marks stably sorted by class.
void OrderMarks(std::u32string& text) {
    size_t i = 0;
    while (i < text.size()) {
        if (CombiningClass(text[i]) == 0) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < text.size() && CombiningClass(text[end]) != 0) ++end;
        std::stable_sort(
            text.begin() + std::ptrdiff_t(i), text.begin() + std::ptrdiff_t(end),
            [](char32_t a, char32_t b) { return CombiningClass(a) < CombiningClass(b); });
        i = end;
    }
}

std::string FoldPart(std::string_view part) {
    std::u32string folded;
    // Marks are ordered only after the whole part is folded, because a decomposed letter can bring
    // marks that join those written behind it.
    for (const char32_t cp : DecodeUtf8(part)) AppendFolded(folded, cp);
    OrderMarks(folded);
    std::string out;
    for (const char32_t cp : folded) AppendUtf8(out, cp);
    return out;
}

// Names Windows opens as devices in any folder, with any extension.
bool IsDeviceName(std::string_view part) {
    // Only the text before the first dot counts, so "nul.tar.gz" is tested as "nul"; the spaces
    // dropped next make "con .txt" a device as well.
    std::string stem(part.substr(0, part.find('.')));
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (char& c : stem) c = LowerAscii(c);
    for (const char* device : {"con", "prn", "aux", "nul", "conin$", "conout$"}) {
        if (stem == device) return true;
    }
    if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) {
        return false;
    }
    // At least one byte follows the three letters here. The rest is compared as a string because a
    // superscript digit takes two bytes in UTF-8.
    const std::string_view digit = std::string_view(stem).substr(3);
    // COM0 to COM9, and the superscript digits 1, 2 and 3 Windows also takes.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
           digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A stem ending in '~' and digits may be the short name Windows gave another file.
bool LooksLikeShortName(std::string_view part) {
    const std::string_view stem = part.substr(0, part.find('.'));
    size_t digits = 0;
    while (digits < stem.size() && stem[stem.size() - 1 - digits] >= '0' &&
           stem[stem.size() - 1 - digits] <= '9') {
        ++digits;
    }
    // "PROGRA~1.TXT" has one digit with '~' before it and matches; "2024" is digits throughout,
    // and the size test keeps the index inside the stem.
    return digits > 0 && digits < stem.size() && stem[stem.size() - 1 - digits] == '~';
}

// The parts are views into `name` and live no longer than it does. Empty parts are kept, so "a//b"
// yields three and a trailing separator yields an empty last one, which UnsafeEntryName refuses.
std::vector<std::string_view> Parts(std::string_view name) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is pushed too.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            parts.push_back(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

std::optional<std::string> UnsafeEntryName(std::string_view name) {
    // Must come first: name.front() below needs at least one character.
    if (name.empty()) return "an entry has an empty name";
    const auto reason = [&](const char* why) { return std::string(why); };
    for (const char c : name) {
        // The cast keeps UTF-8 bytes from 0x80 up from counting as negative, and so as control
        // characters.
        if (uint8_t(c) < 0x20 || c == 0x7F) return reason("entry name holds a control character");
    }
    if (IsSeparator(name.front())) return reason("entry name is absolute, it leaves its folder");
    if (name.find(':') != std::string_view::npos) {
        return reason("entry name holds ':', which names a drive or a stream on Windows");
    }
    for (const std::string_view part : Parts(name)) {
        // Also guards the part.back() call that follows, which needs a part that is not empty.
        if (part.empty() || part == "." || part == "..") {
            return reason("entry name leaves its folder");
        }
        if (part.back() == '.' || part.back() == ' ') {
            return reason("entry name has a part ending in '.' or ' ', which Windows drops");
        }
        if (part.find_first_of("<>\"|?*") != std::string_view::npos) {
            return reason("entry name holds one of <>\"|?*, which Windows file names cannot");
        }
        if (IsDeviceName(part)) return reason("entry name is a device on Windows");
        if (LooksLikeShortName(part)) {
            return reason(
                "entry name ends in '~' and a number, the short name Windows may give "
                "another file");
        }
    }
    return std::nullopt;
}

// Both separators come out as '/', so "A\B" and "a/b" share the key "a/b".
std::string FoldedEntryName(std::string_view name) {
    std::string out;
    for (const std::string_view part : Parts(name)) {
        if (!out.empty()) out += '/';
        out += FoldPart(part);
    }
    return out;
}

std::string PrintableName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    constexpr char kHex[] = "0123456789abcdef";
    const auto escape = [&](uint8_t byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 15];
    };
    size_t i = 0;
    while (i < name.size()) {
        const auto byte = uint8_t(name[i]);
        char32_t cp = 0;
        const size_t length = Utf8At(name, i, cp);
        // When length is 0 the other tests are skipped, so cp is not relied on for bytes that did
        // not decode.
        if (length == 0 || byte < 0x20 || byte == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
            // Each byte of a C1 control or of bytes that are not UTF-8.
            for (size_t k = 0; k < std::max<size_t>(length, 1); ++k) escape(uint8_t(name[i + k]));
            // A length of 0 still moves on by one byte, which keeps the loop going forward.
            i += std::max<size_t>(length, 1);
            continue;
        }
        out.append(name.substr(i, length));
        i += length;
    }
    return out;
}

// Looks the name up before storing it, so it cannot clash with itself. Only the first clash found
// is returned.
std::optional<NameClash> EntryNameSet::Add(std::string_view name, size_t index) {
    const std::string folded = FoldedEntryName(name);
    const auto clash = [](const Seen& earlier, const char* how) {
        return NameClash{how, earlier.index, earlier.name};
    };
    std::optional<NameClash> found;
    if (const auto file = files_.find(folded); file != files_.end()) {
        found =
            clash(file->second,
                  "differs only in letter case, accent encoding or bytes that are not UTF-8 from");
    } else if (const auto folder = folders_.find(folded); folder != folders_.end()) {
        found = clash(folder->second, "is a file and also a folder of");
    }
    // Visits each folder above the file: "a/b/c" tests and records "a" and then "a/b".
    for (size_t slash = folded.find('/'); slash != std::string::npos;
         slash = folded.find('/', slash + 1)) {
        const std::string prefix = folded.substr(0, slash);
        if (const auto file = files_.find(prefix); !found && file != files_.end()) {
            found = clash(file->second, "lies in a folder that is the file");
        }
        // emplace leaves an existing record alone, so a later clash names the first entry that
        // used this folder.
        folders_.emplace(prefix, Seen{index, std::string(name)});
    }
    files_.emplace(folded, Seen{index, std::string(name)});
    return found;
}

}  // namespace kel
