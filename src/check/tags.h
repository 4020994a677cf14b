// Inside the checks: what each tag may carry, from the tag table, and how one tag is read
// into names and values with their places, by the engine's own token reader.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tag/commands.h"

namespace kel::check {

// The tag table's words for what an attribute holds.
using ValueKind = kel::ValueKind;
using AttributeRule = AttributeInfo;

// The attributes a command reads (by code 1..22), or a scroller or jumpy text's tag line.
std::span<const AttributeRule> CommandAttributes(int32_t code);
std::span<const AttributeRule> ScrollerTagAttributes();
std::span<const AttributeRule> JumpyTagAttributes();
const char* CommandWord(int32_t code);

struct TagToken {
    std::string text;          // as ReadToken gives it
    const char* at = nullptr;  // its first byte in the text
    bool hasValue = false;     // a name followed by '='
    std::string value;         // the token after the '=', when hasValue
    const char* valueAt = nullptr;
    bool valueCut = false;  // the value had more than 63 bytes
};

struct ReadTag {
    std::vector<TagToken> tokens;  // the first is the command word (none for effect lines)
    const char* end = nullptr;     // its '>', or the line feed or zero it ran into
    bool closed = false;
    const char* openQuote = nullptr;     // a quote still open at the end, if any
    const char* quotedEquals = nullptr;  // an '=' inside quotes, which ends the value there
};

// Reads the tag whose '<' is at `tag`; `wordFirst` when its first token is a command word.
ReadTag ReadWholeTag(const char* tag, bool wordFirst);

// The nearest of `candidates` to `word` within a small edit distance, or empty.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);

}  // namespace kel::check
