/*
 * Turns JSON text into a tree of Json values and back. ParseJson runs a Reader, a recursive
 * descent parser whose methods share one position and one error text and return false at the first
 * fault; WriteJson walks the tree and appends to one string. Lookups fall back to a shared null
 * value, so a chain of names through a message that lacks them ends in an empty value and needs no
 * test at each step.
 */
#include "json.h"

#include <cmath>
#include <cstdio>

#include "gfx/encoding.h"

namespace kel::lsp {
namespace {

// The outermost value has depth 0, so a value inside 64 arrays is still read and one inside 65 is
// refused. Value calls itself, so this bounds the stack that a message can use.
constexpr int kMaxDepth = 64;

// operator[] hands out references to this object, so it has to outlive them. Its string and lists
// are empty, which callers rely on when they read a missing member.
const Json kNull;

// `at` stays within 0 to text.size(), which the substr calls rely on, as they throw beyond the
// size. After a false return the output may be half filled; ParseJson drops it.
struct Reader {
    std::string_view text;
    size_t at = 0;
    std::string error;

    bool Fail(const char* why) {
        if (error.empty()) error = std::string(why) + " at byte " + std::to_string(at);
        return false;
    }
    void SkipSpace() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }
    // Checks no boundary after the word: in truex it accepts true, and the caller then fails on
    // the x.
    bool Literal(std::string_view word) {
        if (text.substr(at, word.size()) != word) return Fail("unknown word");
        at += word.size();
        return true;
    }
    bool Hex4(uint32_t& value) {
        // Tested up front so that the loop can read four bytes without a check. For 00e9 the value
        // goes 0, 0, 0xE, 0xE9.
        if (at + 4 > text.size()) return Fail("short \\u escape");
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text[at++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= uint32_t(c - 'A' + 10);
            else
                return Fail("bad \\u escape");
        }
        return true;
    }
    // Appends the decoded text to `out`, with `at` on the opening quote at entry and past the
    // closing one on success. Bytes from 0x20 up are copied whether or not they are valid UTF-8;
    // WriteString replaces bad ones on the way out.
    bool String(std::string& out) {
        ++at;  // the opening quote
        for (;;) {
            if (at >= text.size()) return Fail("unterminated string");
            const char c = text[at++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return Fail("control byte in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at >= text.size()) return Fail("unterminated string");
            const char e = text[at++];
            switch (e) {
                case '"':
                    out += '"';
                    break;
                case '\\':
                    out += '\\';
                    break;
                case '/':
                    out += '/';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'u': {
                    uint32_t c1 = 0;
                    if (!Hex4(c1)) return false;
                    // A character above U+FFFF comes as two escapes: D83D and DE00 give 0x10000 +
                    // (0x3D << 10) + 0x200 = 0x1F600.
                    if (c1 >= 0xD800 && c1 < 0xDC00 && text.substr(at, 2) == "\\u") {
                        const size_t back = at;
                        at += 2;
                        uint32_t c2 = 0;
                        if (!Hex4(c2)) return false;
                        if (c2 >= 0xDC00 && c2 < 0xE000) {
                            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
                        } else {
                            // The second escape is a character of its own. Going back lets the
                            // main loop read it, so D83D followed by 0041 gives U+FFFD and then A.
                            at = back;
                            c1 = 0xFFFD;
                        }
                    } else if (c1 >= 0xD800 && c1 < 0xE000) {
                        c1 = 0xFFFD;  // an unpaired surrogate
                    }
                    char bytes[4];
                    out.append(bytes, size_t(EncodeUtf8(c1, bytes)));
                    break;
                }
                default:
                    return Fail("bad escape");
            }
        }
    }
    bool Number(double& out) {
        const size_t start = at;
        if (at < text.size() && text[at] == '-') ++at;
        const size_t digits = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
        if (at == digits) return Fail("bad number");
        if (at < text.size() && text[at] == '.') {
            ++at;
            const size_t fraction = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == fraction) return Fail("bad number");
        }
        if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
            ++at;
            if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
            const size_t exponent = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
            if (at == exponent) return Fail("bad number");
        }
        // strtod needs a terminated string, which a view into the message is not. A number too
        // large for a double becomes infinity here, and Write turns that into null.
        const std::string digitsText(text.substr(start, at - start));
        out = std::strtod(digitsText.c_str(), nullptr);
        return true;
    }
    // Reads one value and leaves `at` right after it; blanks that follow are for the caller to
    // skip. `out` gets its type first and is then filled in place.
    bool Value(Json& out, int depth) {
        if (depth > kMaxDepth) return Fail("nested too deep");
        SkipSpace();
        if (at >= text.size()) return Fail("unexpected end");
        const char c = text[at];
        if (c == '{') {
            out = Json::Object();
            ++at;
            SkipSpace();
            if (at < text.size() && text[at] == '}') {
                ++at;
                return true;
            }
            for (;;) {
                SkipSpace();
                // This also refuses a comma before the closing brace, since the loop comes back
                // here after each comma.
                if (at >= text.size() || text[at] != '"') return Fail("expected a member name");
                std::string name;
                if (!String(name)) return false;
                SkipSpace();
                if (at >= text.size() || text[at] != ':') return Fail("expected ':'");
                ++at;
                Json value;
                if (!Value(value, depth + 1)) return false;
                // A repeated name is kept as a second member, and operator[] finds the first.
                out.members.push_back(Json::Member{std::move(name), std::move(value)});
                SkipSpace();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == '}') {
                    ++at;
                    return true;
                }
                return Fail("expected ',' or '}'");
            }
        }
        if (c == '[') {
            out = Json::Array();
            ++at;
            SkipSpace();
            if (at < text.size() && text[at] == ']') {
                ++at;
                return true;
            }
            for (;;) {
                Json value;
                // After a comma an item must follow: in [1,] this call meets the ']' and fails
                // with "bad number".
                if (!Value(value, depth + 1)) return false;
                out.items.push_back(std::move(value));
                SkipSpace();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                if (at < text.size() && text[at] == ']') {
                    ++at;
                    return true;
                }
                return Fail("expected ',' or ']'");
            }
        }
        if (c == '"') {
            out = Json::String("");
            return String(out.string);
        }
        if (c == 't') {
            out = Json::Bool(true);
            return Literal("true");
        }
        if (c == 'f') {
            out = Json::Bool(false);
            return Literal("false");
        }
        if (c == 'n') {
            out = Json();
            return Literal("null");
        }
        out = Json::Number(0);
        return Number(out.number);
    }
};

// The length of the UTF-8 sequence at `p`, or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    // The high bits of the first byte give the length: 0xE2 >> 4 is 14, so 3 bytes. A continuation
    // byte such as 0x82 fits no case and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
    }
    if (n == 2 && c < 0xC2) return 0;                       // overlong
    if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
    // Refuses first bytes from F5 up, and F0 forms of characters that fit in three bytes; the next
    // line refuses what lies above U+10FFFF.
    if (n == 4 && (c > 0xF4 || (c == 0xF0 && b(i + 1) < 0x90))) return 0;
    if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;
    return n;
}

void WriteString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c == '\n') {
            out += "\\n";
            ++i;
        } else if (c == '\r') {
            out += "\\r";
            ++i;
        } else if (c == '\t') {
            out += "\\t";
            ++i;
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
            ++i;
        } else {
            // After a bad byte the scan resumes at the very next one, so a cut-off E2 82 at the
            // end of the string becomes two U+FFFD.
            const size_t n = Utf8Length(s, i);
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, n));
                i += n;
            }
        }
    }
    out += '"';
}

void Write(std::string& out, const Json& v) {
    switch (v.type) {
        case Json::Type::Null:
            out += "null";
            return;
        case Json::Type::Bool:
            out += v.boolean ? "true" : "false";
            return;
        case Json::Type::Number: {
            // JSON has no notation for infinity or NaN.
            if (!std::isfinite(v.number)) {
                out += "null";
                return;
            }
            char digits[32];
            // The bound is tested before the cast, since a double beyond the range of long long
            // must not be converted. 3.0 comes out as 3; for other values 17 digits are enough to
            // read the same double back.
            if (v.number == std::floor(v.number) && std::fabs(v.number) < 1e15) {
                std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(v.number));
            } else {
                std::snprintf(digits, sizeof digits, "%.17g", v.number);
            }
            out += digits;
            return;
        }
        case Json::Type::String:
            WriteString(out, v.string);
            return;
        case Json::Type::Array: {
            out += '[';
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (i) out += ',';
                Write(out, v.items[i]);
            }
            out += ']';
            return;
        }
        case Json::Type::Object: {
            out += '{';
            for (size_t i = 0; i < v.members.size(); ++i) {
                if (i) out += ',';
                WriteString(out, v.members[i].first);
                out += ':';
                Write(out, v.members[i].second);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

Json Json::Bool(bool value) {
    Json j;
    j.type = Type::Bool;
    j.boolean = value;
    return j;
}
Json Json::Number(double value) {
    Json j;
    j.type = Type::Number;
    j.number = value;
    return j;
}
Json Json::String(std::string value) {
    Json j;
    j.type = Type::String;
    j.string = std::move(value);
    return j;
}
Json Json::Array() {
    Json j;
    j.type = Type::Array;
    return j;
}
Json Json::Object() {
    Json j;
    j.type = Type::Object;
    return j;
}

// Walks the members in order, so the first of two equal names wins. The result refers into this
// object and may dangle after the next Set.
const Json& Json::operator[](std::string_view name) const {
    if (type != Type::Object) return kNull;
    for (const auto& [key, value] : members) {
        if (key == name) return value;
    }
    return kNull;
}

// Appends without looking for the name, so a caller must give each name once. On a temporary the
// returned reference is good until the end of the full expression: take the result by value.
Json& Json::Set(std::string name, Json value) {
    type = Type::Object;
    members.push_back(Json::Member{std::move(name), std::move(value)});
    return *this;
}

Json& Json::Push(Json value) {
    type = Type::Array;
    items.push_back(std::move(value));
    return *this;
}

int64_t Json::Int(int64_t fallback) const {
    // A fraction, NaN, infinity or 2147483648 ends in the fallback. The range test has to come
    // before the cast, whose result is undefined for a value that does not fit.
    if (type != Type::Number || number != std::floor(number) || number < -2147483648.0 ||
        number > 2147483647.0) {
        return fallback;
    }
    return static_cast<int64_t>(number);
}

std::optional<Json> ParseJson(std::string_view text, std::string& error) {
    Reader r{text, 0, {}};
    Json value;
    if (!r.Value(value, 0)) {
        error = r.error;
        return std::nullopt;
    }
    r.SkipSpace();
    // One value must fill the whole text apart from blanks, so "{} x" is refused here.
    if (r.at != text.size()) {
        error = "trailing bytes at byte " + std::to_string(r.at);
        return std::nullopt;
    }
    return value;
}

std::string WriteJson(const Json& value) {
    std::string out;
    Write(out, value);
    return out;
}

}  // namespace kel::lsp
