/*
 * Reads tag text in place and keeps no parsed form between calls. ReadToken is the base: it copies
 * one token and returns the byte that ended it. LookupCommand takes the first token as the command
 * word; ReadAttribute steps from token to token until a name matches, then converts the token
 * after it. The scanners for tags and lines work on the bare text. What outlives a call is the
 * caller's LastString, which holds the latest string value.
 */
#include "tag/tag.h"

#include <cstring>
#include <limits>

#include "tag/commands.h"

namespace kel {
namespace {

// '=' and '>' are refused within quotes as well, so they end a quoted value too.
bool IsCopied(unsigned char c, bool quoted) {
    if (c < 32) return false;
    if (c == ' ' && !quoted) return false;
    return c != '<' && c != '>' && c != '=' && c != '"';
}

void UpperCaseAscii(char* text) {
    for (; *text; ++text) {
        if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
    }
}

}  // namespace

// On FONT type=2 followed by '>', successive calls give FONT, type and 2, stopping at the space,
// the '=' and the '>'. A call that starts on '>', a line feed or the zero gives an empty token and
// the same position.
const char* ReadToken(const char* position, char (&buffer)[kTokenCapacity]) {
    int length = 0;
    bool taken = false;  // anything copied, counted even past the truncation
    bool quoted = false;
    const char* p = position;
    for (;; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (IsCopied(c, quoted)) {
            // Longer tokens are truncated; the rest of the token is still consumed.
            if (length < kTokenCapacity - 1) buffer[length++] = static_cast<char>(c);
            taken = true;
        }
        if (c == 0 || c == '\n' || c == '>') break;
        if (c == ' ') {
            if (!taken || quoted) continue;
            break;
        }
        if (c == '"') {
            // A quote opens only before the first copied byte. A later one closes, and the next
            // space then ends the token.
            quoted = !taken;
            continue;
        }
        if (c == '=') {
            if (!taken) continue;
            break;
        }
    }
    buffer[length] = 0;
    return p;
}

int32_t LookupCommand(const char* tagStart) {
    char token[kTokenCapacity];
    ReadToken(tagStart, token);
    UpperCaseAscii(token);
    for (const CommandInfo& command : Commands()) {
        if (std::strcmp(token, command.word) == 0) return command.code;
    }
    return kNoCommand;
}

int32_t ParseInteger(const char* token) {
    const char* p = token;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    int64_t value = 0;
    // Values beyond the 32-bit range saturate instead of wrapping.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > kLimit) value = kLimit;
    }
    // The limit is one above the largest positive value, so -2147483648 comes out exactly while
    // 2147483648 becomes 2147483647.
    if (negative) return static_cast<int32_t>(-value);
    return static_cast<int32_t>(value > kLimit - 1 ? kLimit - 1 : value);
}

uint32_t ParseHexColour(char* token) {
    UpperCaseAscii(token);
    uint32_t value = 0;
    for (const char* p = token; *p; ++p) {
        uint32_t c = static_cast<unsigned char>(*p);
        if (c >= '0' && c <= '9') {
            c -= '0';
        } else if (c >= 'A' && c <= 'F') {
            c = c - 'A' + 10;
        }
        value = (value << 4) | c;
    }
    return value;
}

// An absent string leaves lastString.text as the previous read left it, so test the result before
// using the text.
int32_t ReadAttribute(const char* tagStart, const char* name, int32_t defaultValue,
                      AttributeKind kind, LastString& lastString) {
    if (lastString.watch) lastString.watch->Asked(name, kind, defaultValue);
    char token[kTokenCapacity];
    const char* p = tagStart;
    for (;;) {
        p = ReadToken(p, token);
        if (std::strcmp(token, name) == 0) {
            p = ReadToken(p, token);
            switch (kind) {
                case AttributeKind::Integer:
                    return ParseInteger(token);
                case AttributeKind::Colour:
                    return static_cast<int32_t>(ParseHexColour(token));
                case AttributeKind::String:
                    std::memcpy(lastString.text, token, sizeof token);
                    return 1;
                case AttributeKind::Flag:
                    return 1;
            }
            return defaultValue;
        }
        // A tag still open at its line feed ends there: the scan could not progress.
        if (*p == '>' || *p == 0 || *p == '\n') return defaultValue;
    }
}

const char* SkipTag(const char* position) {
    const char* p = position;
    while (*p && *p != '>') ++p;
    return *p ? p + 1 : p;
}

const char* SkipLine(const char* position) {
    const char* p = position;
    while (*p && *p != '\n') ++p;
    return *p ? p + 1 : p;
}

int32_t LineLength(const char* position) {
    int32_t length = 0;
    while (position[length] && position[length] != '\n' && position[length] != '\r') ++length;
    return length;
}

}  // namespace kel
