/*
 * Turns the text of an input script into events sorted by frame. Each line loses its comment, is
 * split into words and is then checked according to its verb, with numbers going through one
 * strict range-checked parser. A single bad line fails the whole script: the list is emptied and
 * the error names the line. One line can yield two events, since a click with a position first
 * moves the mouse there.
 */
#include <algorithm>
#include <charconv>
#include <limits>

#include "platform/platform.h"

namespace kel {

namespace {

// Parses into 64 bits so that 3000000000 is refused by the range check instead of wrapping. The
// whole word must be a number, so "12x" and an empty word fail, and `out` is then left alone.
bool ParseInt(std::string_view text, int64_t low, int64_t high, int32_t& out) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < low || value > high) return false;
    out = static_cast<int32_t>(value);
    return true;
}

// The carriage return counts as a space, so lines ending in CR LF parse alike. The words are views
// into the script text and hold no copy.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

constexpr int64_t kIntMin = std::numeric_limits<int32_t>::min();
constexpr int64_t kIntMax = std::numeric_limits<int32_t>::max();

// Reads optional "x y" after a verb; false when present but malformed.
bool ReadPoint(const std::vector<std::string_view>& words, size_t first, bool& given,
               PlatformEvent& event) {
    // Separates a missing point from a bad one: "5 click" succeeds with `given` false, while "5
    // click 10" sets it and fails on the word count.
    given = words.size() > first;
    if (!given) return true;
    return words.size() == first + 2 && ParseInt(words[first], kIntMin, kIntMax, event.x) &&
           ParseInt(words[first + 1], kIntMin, kIntMax, event.y);
}

}  // namespace

bool ParseInputScript(std::string_view text, std::vector<ScriptedEvent>& events,
                      std::string& error) {
    events.clear();
    int32_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        // For a last line without a newline this goes one past the end, which finishes the loop.
        pos = end + 1;
        // Counted before blank and comment lines are skipped, so the number in a message matches
        // the script.
        ++lineNumber;
        if (const size_t hash = line.find('#'); hash != std::string_view::npos) {
            line = line.substr(0, hash);
        }
        const auto words = SplitWords(line);
        if (words.empty()) continue;

        // Also drops events from earlier good lines, so a caller never sees half a script.
        const auto fail = [&](std::string_view why) {
            error = "input line " + std::to_string(lineNumber) + ": " + std::string(why);
            events.clear();
            return false;
        };
        ScriptedEvent scripted;
        if (!ParseInt(words[0], 1, kIntMax, scripted.frame)) {
            return fail("expected a frame number from 1");
        }
        if (words.size() < 2) return fail("expected an event after the frame number");
        const std::string_view verb = words[1];
        PlatformEvent& event = scripted.event;
        bool given = false;
        if (verb == "move") {
            event.kind = EventKind::MouseMove;
            if (!ReadPoint(words, 2, given, event) || !given) return fail("move needs x and y");
        } else if (verb == "click" || verb == "rclick") {
            if (!ReadPoint(words, 2, given, event)) return fail("expected x and y or nothing");
            if (given) {
                // "5 click 10 20" becomes a move to (10, 20) and then a button press there, both
                // in frame 5. A bare click adds no move and keeps x and y at 0.
                ScriptedEvent move = scripted;
                move.event.kind = EventKind::MouseMove;
                events.push_back(move);
            }
            event.kind = verb == "click" ? EventKind::LeftButton : EventKind::RightButton;
        } else if (verb == "key") {
            event.kind = EventKind::Key;
            // The word count is tested first, so `words[2]` is read only when it exists.
            if (words.size() != 3 || !ParseInt(words[2], 1, 255, event.key)) {
                return fail("key needs a virtual-key code from 1 to 255");
            }
        } else if (verb == "restart") {
            event.kind = EventKind::Command;
            event.command = kCommandRestart;
            if (words.size() != 2) return fail("restart takes no arguments");
        } else if (verb == "quit") {
            event.kind = EventKind::Quit;
            if (words.size() != 2) return fail("quit takes no arguments");
        } else {
            return fail("unknown event \"" + std::string(verb) + "\"");
        }
        events.push_back(scripted);
    }
    // Lines may come in any frame order. The sort has to be stable, or a click could end up ahead
    // of its own move.
    std::stable_sort(
        events.begin(), events.end(),
        [](const ScriptedEvent& a, const ScriptedEvent& b) { return a.frame < b.frame; });
    return true;
}

}  // namespace kel
