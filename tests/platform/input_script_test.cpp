/*
 * Checks how ParseInputScript turns script text into frame-stamped events. Good scripts are
 * compared field by field and for order, bad ones for a refusal that names the line. The output
 * vector holds the whole script on success and nothing on failure.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace kel {
namespace {

TEST(InputScript, ReadsEveryEventKind) {
    // The text also mixes in a CRLF ending, trailing comments, a blank line and a last line
    // without a newline, none of which may disturb parsing.
    const char* text =
        "12 move 640 512     # mouse to window point\n"
        "13 click\n"
        "13 click 100 200    # move there, then press\n"
        "\n"
        "   # a comment line\n"
        "40 rclick\r\n"
        "55 key 39\n"
        "90 quit";
    std::vector<ScriptedEvent> events;
    std::string error;
    ASSERT_TRUE(ParseInputScript(text, events, error)) << error;

    struct Expected {
        int32_t frame;
        EventKind kind;
        int32_t x, y, key;
    };
    // Fields that an event does not use stay 0. A click without coordinates is a lone press at 0,
    // 0, while "click 100 200" becomes a move and a press that both carry the point.
    const Expected expected[] = {
        {12, EventKind::MouseMove, 640, 512, 0}, {13, EventKind::LeftButton, 0, 0, 0},
        {13, EventKind::MouseMove, 100, 200, 0}, {13, EventKind::LeftButton, 100, 200, 0},
        {40, EventKind::RightButton, 0, 0, 0},   {55, EventKind::Key, 0, 0, 39},
        {90, EventKind::Quit, 0, 0, 0},
    };
    // Must be an assertion that stops the test, since the loop indexes expected by the size of
    // events.
    ASSERT_EQ(events.size(), std::size(expected));
    for (size_t i = 0; i < events.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i].frame, expected[i].frame);
        EXPECT_EQ(events[i].event.kind, expected[i].kind);
        EXPECT_EQ(events[i].event.x, expected[i].x);
        EXPECT_EQ(events[i].event.y, expected[i].y);
        EXPECT_EQ(events[i].event.key, expected[i].key);
    }
}

TEST(InputScript, OrdersByFrameKeepingLinesOfOneFrameInOrder) {
    std::vector<ScriptedEvent> events;
    std::string error;
    ASSERT_TRUE(ParseInputScript("9 key 65\n3 key 66\n9 key 67\n3 key 68\n", events, error));
    std::vector<std::pair<int32_t, int32_t>> got;
    for (const auto& e : events) got.emplace_back(e.frame, e.event.key);
    // The sort has to be stable: keys 66 and 68 keep their order within frame 3, as do 65 and 67
    // in frame 9. Otherwise a click's press could come before its move.
    const std::vector<std::pair<int32_t, int32_t>> want{{3, 66}, {3, 68}, {9, 65}, {9, 67}};
    EXPECT_EQ(got, want);
}

TEST(InputScript, RejectsBadLinesNamingTheLine) {
    struct Case {
        const char* text;
        const char* lineTag;
    };
    const Case cases[] = {
        {"0 click\n", "line 1:"},           {"-3 click\n", "line 1:"},
        {"x click\n", "line 1:"},           {"12\n", "line 1:"},
        {"1 click\n2 jump\n", "line 2:"},   {"1 move 10\n", "line 1:"},
        {"1 move 10 20 30\n", "line 1:"},   {"1 move 10 y\n", "line 1:"},
        {"1 click 5\n", "line 1:"},         {"1 key\n", "line 1:"},
        {"1 key 0\n", "line 1:"},           {"1 key 256\n", "line 1:"},
        {"1 key 3x\n", "line 1:"},          {"1 quit now\n", "line 1:"},
        {"99999999999 click\n", "line 1:"}, {"1 move 99999999999 0\n", "line 1:"},
        {"\n\n# c\n4 Click\n", "line 4:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<ScriptedEvent> events;
        std::string error;
        EXPECT_FALSE(ParseInputScript(c.text, events, error));
        EXPECT_NE(error.find(c.lineTag), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
        // One bad line discards everything, including the valid "1 click" before "2 jump".
        EXPECT_TRUE(events.empty());
    }
}

TEST(InputScript, EmptyAndCommentOnlyScriptsHaveNoEvents) {
    for (const char* text : {"", "\n\n", "# nothing\n   \t\n"}) {
        // Starts with a leftover entry to show that parsing replaces the vector's contents instead
        // of appending.
        std::vector<ScriptedEvent> events{{1, {}}};
        std::string error;
        EXPECT_TRUE(ParseInputScript(text, events, error));
        EXPECT_TRUE(events.empty());
    }
}

}  // namespace
}  // namespace kel
