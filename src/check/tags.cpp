#include "check/tags.h"

#include <algorithm>
#include <cstring>

#include "tag/tag.h"

namespace kel::check {
namespace {

using V = ValueKind;

// What RunCommand and the Parts it calls read, command by command.
constexpr AttributeRule kFontReads[] = {{"type", V::Integer}, {"color", V::Colour}};
constexpr AttributeRule kButtonAttributes[] = {
    {"x", V::Integer},      {"y", V::Integer},
    {"sizex", V::Integer},  {"sizey", V::Integer},
    {"color", V::Colour},   {"activecolor", V::Colour},
    {"backimage", V::Flag}, {"transparent", V::FlagOrColour},
    {"imagex", V::Integer}, {"imagey", V::Integer},
    {"abs", V::Flag},       {"frames", V::Integer},
    {"lframe", V::Integer}, {"fframe", V::Integer},
    {"p1", V::Integer},     {"p2", V::Integer},
    {"p3", V::Integer},     {"key", V::Integer},
    {"class", V::Integer},  {"q", V::Integer},
    {"status", V::String},  {"text", V::String},
    {"data", V::String},    {"src", V::String},
};
constexpr AttributeRule kImageAttributes[] = {{"src", V::String},
                                              {"x", V::Integer},
                                              {"y", V::Integer},
                                              {"align", V::Integer},
                                              {"status", V::FlagOrString}};
constexpr AttributeRule kArticleReads[] = {{"cols", V::Integer}, {"status", V::String}};
constexpr AttributeRule kSetPosReads[] = {{"x", V::Integer}, {"y", V::Integer}};
constexpr AttributeRule kCTextReads[] = {{"INC", V::Colour}};
constexpr AttributeRule kBackgroundReads[] = {{"src", V::String}};
constexpr AttributeRule kStatusReads[] = {{"x", V::Integer},     {"y", V::Integer},
                                          {"font", V::Integer},  {"color", V::Colour},
                                          {"width", V::Integer}, {"height", V::Integer}};
constexpr AttributeRule kSetPageBordersReads[] = {
    {"left", V::Integer}, {"right", V::Integer}, {"top", V::Integer}, {"bottom", V::Integer}};
constexpr AttributeRule kPlayLibraryReads[] = {{"background", V::Flag}, {"name", V::String}};
constexpr AttributeRule kScrollReads[] = {
    {"text", V::String},   {"lineheight", V::Integer}, {"speed", V::Integer},
    {"x", V::Integer},     {"y", V::Integer},          {"sizex", V::Integer},
    {"sizey", V::Integer}, {"font", V::Integer},       {"color", V::Colour}};
constexpr AttributeRule kPlayAhxReads[] = {{"name", V::String}};
constexpr AttributeRule kJumpyReads[] = {
    {"text", V::String},       {"speed", V::Integer},  {"x", V::Integer},
    {"y", V::Integer},         {"sizex", V::Integer},  {"sizey", V::Integer},
    {"font", V::Integer},      {"gforce", V::Integer}, {"color", V::Colour},
    {"charwidth", V::Integer}, {"gforcex", V::Integer}};
constexpr AttributeRule kAddFontReads[] = {
    {"file", V::String}, {"name", V::String}, {"size", V::Integer}};
constexpr AttributeRule kSlideshowReads[] = {
    {"text", V::String},   {"x", V::Integer},     {"y", V::Integer},
    {"sizex", V::Integer}, {"sizey", V::Integer}, {"delay", V::Integer},
    {"begin", V::Integer}, {"repeat", V::Flag},   {"deletebackground", V::Flag},
    {"color", V::Colour}};
constexpr AttributeRule kSetEngineReads[] = {{"scroll", V::Flag},
                                             {"jumpy", V::Flag},
                                             {"slideshow", V::Flag},
                                             {"text", V::Flag},
                                             {"exit", V::Flag}};
constexpr AttributeRule kScriptReads[] = {{"text", V::String}, {"delay", V::Integer}};
constexpr AttributeRule kPauseReads[] = {{"delay", V::Integer}};
constexpr AttributeRule kTimeReads[] = {
    {"x", V::Integer}, {"y", V::Integer},     {"font", V::Integer},  {"color", V::Colour},
    {"at", V::Moment}, {"lasts", V::Integer}, {"during", V::String}, {"after", V::String}};
constexpr AttributeRule kScrollerLine[] = {{"image", V::String},
                                           {"backmove", V::Integer},
                                           {"speed", V::Integer},
                                           {"font", V::Integer},
                                           {"color", V::Colour}};
constexpr AttributeRule kJumpyLine[] = {{"speed", V::Integer},
                                        {"gforce", V::Integer},
                                        {"charwidth", V::Integer},
                                        {"font", V::Integer},
                                        {"color", V::Colour}};

constexpr const char* kWords[kCommandCount + 1] = {
    "",         "FONT",    "BUTTON",     "IMAGE",   "ARTICLE",        "SETPOS",
    "NEXTPAGE", "CTEXT",   "BACKGROUND", "STATUS",  "SETPAGEBORDERS", "PLAYMP3",
    "SCROLL",   "PLAYAHX", "JUMPY",      "ADDFONT", "SLIDESHOW",      "SETENGINE",
    "SCRIPT",   "PAUSE",   "TIME",       "CLS",     "PLAYMOD",
};

size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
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
    for (const char* q = p;; ++q) {
        const unsigned char c = static_cast<unsigned char>(*q);
        if (c == 0 || c == '\n' || c == '>') return p;
        if (c > 32 && c != '<' && c != '=' && c != '"') return q;
        if (c == '"' && q[1] == '"') return q;  // an empty quoted token
    }
}

}  // namespace

std::span<const AttributeRule> CommandAttributes(int32_t code) {
    switch (code) {
        case kFont:
            return kFontReads;
        case kButton:
            return kButtonAttributes;
        case kImage:
            return kImageAttributes;
        case kArticle:
            return kArticleReads;
        case kSetPos:
            return kSetPosReads;
        case kCText:
            return kCTextReads;
        case kBackground:
            return kBackgroundReads;
        case kStatus:
            return kStatusReads;
        case kSetPageBorders:
            return kSetPageBordersReads;
        case kPlayMp3:
        case kPlayMod:
            return kPlayLibraryReads;
        case kScroll:
            return kScrollReads;
        case kPlayAhx:
            return kPlayAhxReads;
        case kJumpy:
            return kJumpyReads;
        case kAddFont:
            return kAddFontReads;
        case kSlideshow:
            return kSlideshowReads;
        case kSetEngine:
            return kSetEngineReads;
        case kScript:
            return kScriptReads;
        case kPause:
            return kPauseReads;
        case kTime:
            return kTimeReads;
        default:
            return {};
    }
}

std::span<const AttributeRule> ScrollerTagAttributes() {
    return kScrollerLine;
}

std::span<const AttributeRule> JumpyTagAttributes() {
    return kJumpyLine;
}

const char* CommandWord(int32_t code) {
    return code >= 1 && code <= kCommandCount ? kWords[code] : "";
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
        const bool cut = std::strlen(token) == kTokenCapacity - 1 && end - start >= kTokenCapacity;
        if (expectValue) {
            TagToken& name = read.tokens.back();
            name.value = token;
            name.valueAt = start;
            name.valueCut = cut;
            expectValue = false;
        } else if (token[0] != 0 || (*end != '>' && *end != 0 && *end != '\n')) {
            TagToken t;
            t.text = token;
            t.at = start;
            read.tokens.push_back(std::move(t));
            // A name followed by '=', maybe after spaces, takes the next token as its value.
            const char* after = end;
            while (*after == ' ') ++after;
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
        if (d < bestDistance && d < std::max<size_t>(candidate.size(), 2)) {
            best = candidate;
            bestDistance = d;
        }
    }
    return best;
}

}  // namespace kel::check
