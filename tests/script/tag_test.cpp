/*
 * Pins down how tags are read, from single tokens up to whole lines. ReadToken cuts one token and
 * returns where it stopped; the LookupCommand and ReadAttribute cases follow the same cutting
 * rules for command words, names and values. String values come back through a LastString that the
 * caller passes in, and the return value only tells whether the attribute was there. The scanners
 * at the end step over tags and lines and rest on the terminating zero when their mark is missing.
 */
#include "tag/tag.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace kel {
namespace {

struct TokenCase {
    const char* text;
    const char* token;
    // Tells whether the delimiter was left for the next read; 0 means that the text ran out.
    char endsAt;  // the byte the returned position rests on
};

TEST(ReadToken, CutsTokensAsAuthorsWriteThem) {
    // Leading brackets, spaces and equals signs are skipped, and a tab inside a word is dropped
    // without ending it. Quotes keep spaces in the token but do not protect '=' or '>', which
    // still end it. An empty pair of quotes gives no empty token: reading goes on into what
    // follows, up to the '='.
    const TokenCase cases[] = {
        {"  abc def", "abc", ' '},
        {"<FONT type=1>", "FONT", ' '},
        {"abc>", "abc", '>'},
        {"abc\nrest", "abc", '\n'},
        {"abc", "abc", 0},
        {"=abc=5", "abc", '='},
        {"ab\tcd ", "abcd", ' '},
        {"ab\r\n", "ab", '\n'},
        {"\"Hello world\" x", "Hello world", ' '},
        {"\"a=b\"", "a", '='},
        {"\"\" x=5", " x", '='},
        {"\"ab\"cd ef", "abcd", ' '},
        {"\"a>b\"", "a", '>'},
        {"   ", "", 0},
        {">", "", '>'},
        {"caf\xe9 au", "caf\xe9", ' '},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE(c.text);
        char token[kTokenCapacity];
        const char* end = ReadToken(c.text, token);
        EXPECT_STREQ(token, c.token);
        EXPECT_EQ(*end, c.endsAt);
    }
}

TEST(ReadToken, TruncatesLongTokensButConsumesThemWhole) {
    const std::string text = std::string(100, 'a') + " next";
    char token[kTokenCapacity];
    const char* end = ReadToken(text.c_str(), token);
    EXPECT_EQ(std::string(token), std::string(63, 'a'));
    // The position is past all 100 characters although only 63 were stored, so the cut-off rest is
    // not read as another token.
    EXPECT_EQ(end, text.c_str() + 100);
}

TEST(LookupCommand, MatchesTheTableInOrderWithoutCase) {
    // The position in this list is the command's number less one, so the order matters. The loop
    // runs to kCommandCount, and a new command needs its word here or the loop reads past the end.
    const char* words[] = {"FONT",      "BUTTON",    "IMAGE",      "ARTICLE", "SETPOS",
                           "NEXTPAGE",  "CTEXT",     "BACKGROUND", "STATUS",  "SETPAGEBORDERS",
                           "PLAYMP3",   "SCROLL",    "PLAYAHX",    "JUMPY",   "ADDFONT",
                           "SLIDESHOW", "SETENGINE", "SCRIPT",     "PAUSE",   "TIME",
                           "CLS",       "PLAYMOD"};
    for (int i = 0; i < kCommandCount; ++i) {
        const std::string upper = std::string("<") + words[i] + ">";
        std::string lower = upper;
        // tolower is undefined for negative values, hence the step through unsigned char.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(LookupCommand(upper.c_str()), i + 1) << upper;
        EXPECT_EQ(LookupCommand(lower.c_str()), i + 1) << lower;
    }
    // The whole word has to match: a known command with one letter more is unknown and gives 0, as
    // an empty tag does.
    EXPECT_EQ(LookupCommand("<FONTS>"), 0);
    EXPECT_EQ(LookupCommand("<>"), 0);
    EXPECT_EQ(LookupCommand("< CLS>"), kCls);  // leading spaces are skipped
    EXPECT_EQ(LookupCommand("<CL\xc9S>"), 0);  // only a to z are upper-cased
}

struct AttributeCase {
    const char* tag;
    const char* name;
    AttributeKind kind;
    int32_t defaultValue;
    int32_t expected;
};

TEST(ReadAttribute, ReadsEveryKindWithItsQuirks) {
    using K = AttributeKind;
    // Names and values are not told apart by position: each token is compared with the name, and
    // the next token is the value. In "text=x x=5" the value x matches first, the following x is
    // read as its number, and the result is 0, neither 5 nor the default 7. The default is used
    // only when no token matches; a value without digits gives 0, and numbers out of range stop at
    // the 32-bit limits.
    const AttributeCase cases[] = {
        {"<BUTTON x=10 y=20>", "x", K::Integer, -1, 10},
        {"<BUTTON x=10 y=20>", "y", K::Integer, -1, 20},
        {"<button X=5>", "x", K::Integer, -1, -1},  // names are case-sensitive
        {"<BUTTON x = 5>", "x", K::Integer, -1, 5},
        {"<BUTTON x==5>", "x", K::Integer, -1, 5},
        {"<BUTTON x=-42>", "x", K::Integer, 0, -42},
        {"<BUTTON x=+7px>", "x", K::Integer, 0, 7},
        {"<BUTTON x=abc>", "x", K::Integer, 9, 0},
        {"<BUTTON x=99999999999>", "x", K::Integer, 0, 2147483647},
        {"<BUTTON x=-99999999999>", "x", K::Integer, 0, -2147483647 - 1},
        {"<BUTTON x= y=5>", "x", K::Integer, 3, 0},  // takes the next name as its value
        {"<BUTTON x>", "x", K::Integer, 3, 0},       // empty token at the '>'
        {"<BUTTON x=1 x=2>", "x", K::Integer, 0, 1},
        {"<BUTTON text=x x=5>", "x", K::Integer, 7, 0},
        {"<SETPOS x=5", "x", K::Integer, 0, 5},  // unclosed at the end of the text
        {"<A color=ff8800>", "color", K::Colour, 1, 0xFF8800},
        {"<A color=FF8800>", "color", K::Colour, 1, 0xFF8800},
        {"<A color=#FF0000>", "color", K::Colour, 1, 0x23FF0000},
        {"<A color=>", "color", K::Colour, 1, 0},
        {"<A other=1>", "color", K::Colour, 0xFFFFFF, 0xFFFFFF},
        {"<SETENGINE text>", "text", K::Flag, 0, 1},
        {"<SETENGINE text>", "scroll", K::Flag, 0, 0},
        {"<A abs=0>", "abs", K::Flag, 0, 1},
        {"<A text=hello>", "text", K::String, 0, 1},
        {"<A text=hello>", "src", K::String, 0, 0},
        // The command word is the first token compared.
        {"<FONT FONT=3>", "FONT", K::Integer, 0, 0},
    };
    for (const AttributeCase& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " / " + c.name);
        // A new one for each case, so that no string is left over from the case before.
        LastString last;
        EXPECT_EQ(ReadAttribute(c.tag, c.name, c.defaultValue, c.kind, last), c.expected);
    }
}

TEST(ReadAttribute, StringValuesLandInLastString) {
    struct Case {
        const char* tag;
        const char* value;
    } const cases[] = {
        {"<B text=\"Hello world\" x=1>", "Hello world"},
        {"<B text=\"a=b\">", "a"},
        {"<B text=\"\" x=5>", " x"},
        {"<B text=Caf\xe9>", "Caf\xe9"},
        {"<B text=>", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        LastString last;
        // An empty value still counts as present and returns 1, with an empty string stored.
        ASSERT_EQ(ReadAttribute(c.tag, "text", 0, AttributeKind::String, last), 1);
        EXPECT_STREQ(last.text, c.value);
    }
    // A missing string leaves the previous value in place.
    LastString last;
    ReadAttribute("<B src=a.png>", "src", 0, AttributeKind::String, last);
    // The caller has to look at the returned 0, because the text alone would still show the value
    // of the earlier read.
    EXPECT_EQ(ReadAttribute("<B x=1>", "text", 0, AttributeKind::String, last), 0);
    EXPECT_STREQ(last.text, "a.png");
}

TEST(ReadAttribute, AnUnclosedTagEndsAtItsLineFeed) {
    const char* text = "<SETPOS x=5\n<CLS y=9>\n";
    LastString last;
    EXPECT_EQ(ReadAttribute(text, "x", 0, AttributeKind::Integer, last), 5);
    // The y belongs to the tag on the next line. The search stops at the line feed and returns the
    // default instead of 9.
    EXPECT_EQ(ReadAttribute(text, "y", -1, AttributeKind::Integer, last), -1);
    EXPECT_EQ(ReadAttribute("<SETPOS\n", "x", -1, AttributeKind::Integer, last), -1);
}

// Each character shifts the value by four bits, so of nine digits the first falls out at the top.
// A character that is no hex digit adds its own code: '#' is 0x23 and ends up above the six digits
// that follow it.
TEST(ParseHexColour, ReadsAsWrittenAndUpperCasesInPlace) {
    struct Case {
        const char* in;
        uint32_t value;
        const char* after;
    } const cases[] = {
        {"ff8800", 0xFF8800, "FF8800"},     {"", 0, ""},     {"123456789", 0x23456789, "123456789"},
        {"#ff0000", 0x23FF0000, "#FF0000"}, {"g", 'G', "G"},
    };
    for (const Case& c : cases) {
        char token[kTokenCapacity];
        // The parser writes upper case into its argument, so it gets a writable copy and not the
        // literal.
        std::snprintf(token, sizeof token, "%s", c.in);
        EXPECT_EQ(ParseHexColour(token), c.value) << c.in;
        EXPECT_STREQ(token, c.after);
    }
}

TEST(Scanners, StopAtTheirMarkOrAtTheTerminatingZero) {
    const char text[] = "<A x=1> rest\r\nline two\nlast";
    const char* afterTag = SkipTag(text);
    // Just past the '>' of the seven characters "<A x=1>", with the space after it not skipped.
    EXPECT_EQ(afterTag, text + 7);
    const char* second = SkipLine(text);
    EXPECT_STREQ(second, "line two\nlast");
    const char* third = SkipLine(second);
    EXPECT_STREQ(third, "last");
    const char* end = SkipLine(third);
    EXPECT_EQ(end, text + sizeof text - 1);  // no final line feed
    // Skipping from the terminating zero stays there, so a loop over lines can stop on a zero byte
    // without running off the text.
    EXPECT_EQ(SkipLine(end), end);
    const char open[] = "<A x=1";
    // With no '>' the scan ends on the terminating zero, which sizeof counts and the -1 takes
    // back.
    EXPECT_EQ(SkipTag(open), open + sizeof open - 1);
    const char empty[] = "";
    EXPECT_EQ(SkipTag(empty), empty);

    // The length is 7 for the tag and 5 for " rest"; neither byte of the line ending is counted.
    EXPECT_EQ(LineLength(text), 12);  // stops at the carriage return
    EXPECT_EQ(LineLength(second), 8);
    EXPECT_EQ(LineLength(third), 4);
    EXPECT_EQ(LineLength(end), 0);
}

}  // namespace
}  // namespace kel
