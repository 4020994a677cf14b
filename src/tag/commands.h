// The tag language's one table: every command with the attributes it reads (kind,
// default, a line of documentation each), when it acts, and the tag lines of the
// scroller and ticker texts. The interpreter takes its rules from here, the checker
// its whole vocabulary; the README's command table is tested against it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kel {

// What an author writes as an attribute's value.
enum class ValueKind : uint8_t {
    Integer,
    Colour,  // RRGGBB in hexadecimal
    String,
    Flag,          // present means on, whatever its value
    FlagOrColour,  // present switches it on; a value names the colour
    FlagOrString,  // present switches it on; a value is its text
    Moment,        // date, time and zone, ISO 8601
};

struct AttributeInfo {
    const char* name;
    ValueKind kind;
    int32_t defaultValue;     // what the reader gets when the tag lacks it
    const char* defaultText;  // as documented; "" when there is none worth naming
    bool defaultVaries;       // defaultText names a value taken when the tag runs
    const char* doc;          // one line
};

// When a command in a document acts.
enum class Visit : uint8_t {
    Every,                  // each time its page is laid out
    First,                  // only while the document has not been shown since it became the top
    FirstUnlessBackground,  // as First, but every time with the flag background
};

struct CommandInfo {
    int32_t code;  // CommandCode
    const char* word;
    Visit visit;
    // Starts music, an effect or the timed script, decodes a picture or takes a font slot:
    // each run starts over or adds one more.
    bool startsSomething;
    // Met again by a forced pass of a page already shown, it writes only to the page and
    // the pass's own state, the same way each time.
    bool laysOutOnly;
    std::span<const AttributeInfo> attributes;
    const char* doc;  // one line
};

// All 22, in code order (Commands()[code - 1]).
std::span<const CommandInfo> Commands();
// The command of `code`, or none for 0 and codes out of range.
const CommandInfo* FindCommand(int32_t code);
// Tag lines in a scroller text and tags in a ticker text.
std::span<const AttributeInfo> ScrollerLineAttributes();
std::span<const AttributeInfo> JumpyLineAttributes();

// The attribute called exactly `name`, or none.
const AttributeInfo* FindAttribute(std::span<const AttributeInfo> attributes,
                                   std::string_view name);

}  // namespace kel
