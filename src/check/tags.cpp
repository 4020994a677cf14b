/*
 * Reads one tag into names and values with their places, looks up which attributes a command
 * takes, and finds the likeliest word for a misspelt one. ReadWholeTag steps through the tag with
 * the engine's own ReadToken, and TokenStart runs beside it to recover where each token began. The
 * pointers it returns lead into the caller's text and last no longer than that does.
 */
#include "check/tags.h"

#include <algorithm>
#include <cstring>

#include "tag/tag.h"

namespace kel::check {
namespace {

// Counts inserted, dropped and changed letters, ignoring case, with one row of the usual table:
// "color" to "Colour" is 1.
size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Kept before row[j] is overwritten, since the next column needs the old value as its
            // diagonal.
            const size_t up = row[j];
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                              std::tolower(static_cast<unsigned char>(b[j - 1]));
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Where ReadToken, called at `p`, puts the first byte it copies; `p` when it copies none.
const char* TokenStart(const char* p) {
    // Skips what cannot begin a token: blanks, control bytes, '<', '=' and a lone quote.
    for (const char* q = p;; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c == 0 || c == '\n' || c == '>') return p;
        if (c > 32 && c != '<' && c != '=' && c != '"') return q;
        if (c == '"' && q[1] == '"') return q;  // an empty quoted token
    }
}

}  // namespace

std::span<const AttributeRule> CommandAttributes(int32_t code) {
    const CommandInfo* command = FindCommand(code);
    // An unknown code gives an empty list, so callers can loop without a test.
    return command ? command->attributes : std::span<const AttributeRule>{};
}

std::span<const AttributeRule> ScrollerTagAttributes() {
    return ScrollerLineAttributes();
}

std::span<const AttributeRule> JumpyTagAttributes() {
    return JumpyLineAttributes();
}

const char* CommandWord(int32_t code) {
    const CommandInfo* command = FindCommand(code);
    return command ? command->word : "";
}

ReadTag ReadWholeTag(const char* tag, bool wordFirst) {
    ReadTag read;
    char token[kTokenCapacity];
    const char* p = tag;
    bool expectValue = false;
    bool first = wordFirst;
    for (;;) {
        const char* start = TokenStart(p);
        const char* end = ReadToken(p, token);
        // A full buffer alone does not prove a cut, as a token may just fill it; the source must
        // also span more bytes than the buffer can hold.
        const bool cut = std::strlen(token) == kTokenCapacity - 1 && end - start >= kTokenCapacity;
        if (expectValue) {
            // There is a last token here, because expectValue is set only right after one was
            // pushed.
            TagToken& name = read.tokens.back();
            name.value = token;
            name.valueAt = start;
            name.valueCut = cut;
            expectValue = false;
        } else if (token[0] != 0 || (*end != '>' && *end != 0 && *end != '\n')) {
            // An empty token is recorded only when the tag goes on after it; at the tag's end it
            // just means nothing was left.
            TagToken t;
            t.text = token;
            t.at = start;
            read.tokens.push_back(std::move(t));
            // A name followed by '=', maybe after spaces, takes the next token as its value.
            const char* after = end;
            while (*after == ' ') ++after;
            // The command word never takes a value, even with '=' behind it.
            if (!first && *after == '=') {
                read.tokens.back().hasValue = true;
                expectValue = true;
            }
            first = false;
        }
        if (*end == '>' || *end == 0 || *end == '\n') {
            read.end = end;
            read.closed = *end == '>';
            break;
        }
        p = end;
    }
    // Quotes open and close tokens in turn; an odd count leaves the last one open.
    const char* lastQuote = nullptr;
    int quotes = 0;
    // An odd count means the scan is inside quotes: in x="b=c" the first '=' is met at 0 quotes
    // and the second at 1, so the second is recorded.
    for (const char* q = tag; q < read.end; ++q) {
        if (*q == '"') {
            ++quotes;
            lastQuote = q;
        } else if (*q == '=' && quotes % 2 == 1 && !read.quotedEquals) {
            read.quotedEquals = q;
        }
    }
    if (quotes % 2 == 1) read.openQuote = lastQuote;
    return read;
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    std::string best;
    size_t bestDistance = 3;  // at most two edits
    for (const std::string& candidate : candidates) {
        const size_t d = EditDistance(word, candidate);
        // The distance must also stay below the candidate's length, so "key" allows two edits but
        // "at" only one. On a tie the earlier candidate stays.
        if (d < bestDistance && d < std::max<size_t>(candidate.size(), 2)) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace kel::check
