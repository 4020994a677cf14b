// The tag table against everything that reads tags: the README's command table, the
// checker and the interpreter. An attribute documented, checked or read anywhere but
// missing from the table (or the other way round) fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "check/check.h"
#include "engine/engine.h"
#include "platform/platform.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "script/document.h"
#include "script/script.h"
#include "tag/commands.h"
#include "tag/tag.h"
#include "tests/support/entries.h"

namespace kel {
namespace {

using testing::MemorySource;

// Binary mode keeps the line ends as stored, which matters because Section looks for bare \n
// around a heading. A file that cannot be opened gives an empty string, and Section then reports
// its heading as missing.
std::string ReadmeText() {
    std::ifstream in(std::string(KEL_SOURCE_DIR) + "/README.md", std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The part of the README from `heading` to the next heading.
std::string Section(const std::string& readme, const std::string& heading) {
    // The newlines on both sides make the heading match only as a whole line, so the same words
    // inside a paragraph or a longer heading do not count.
    const size_t at = readme.find("\n" + heading + "\n");
    EXPECT_NE(at, std::string::npos) << heading;
    if (at == std::string::npos) return {};
    // The search starts past the newline that ends the heading. With no later heading, end is npos
    // and end - at is still larger than the text, so substr runs to the end of the file.
    const size_t end = readme.find("\n#", at + heading.size() + 2);
    return readme.substr(at, end - at);
}

// Attribute names in backticks and the defaults in brackets after them: a bracket gives
// its value to the names since the previous bracket that the table says have one.
struct Documented {
    std::vector<std::string> names;
    std::map<std::string, std::string> defaults;
};

// Walks the cell from left to right, collecting names until a bracket closes the group. For "`x`,
// `y` [0], `z`" both x and y get "0", provided the table gives them a default, and z gets none.
Documented ParseAttributes(const std::string& cell, std::span<const AttributeInfo> table) {
    Documented d;
    std::vector<std::string> group;
    // Group 1 is a name in backticks, group 2 a bracket's text, which may be empty. A bracket
    // inside backticks is consumed as part of the name and so sets no default.
    const std::regex item("`([^`]+)`|\\[([^\\]]*)\\]");
    for (std::sregex_iterator it(cell.begin(), cell.end(), item), end; it != end; ++it) {
        if ((*it)[1].matched) {
            std::string name = (*it)[1].str();
            name = name.substr(0, name.find('='));  // `transparent=RRGGBB`
            d.names.push_back(name);
            group.push_back(name);
            continue;
        }
        std::string value = (*it)[2].str();
        // The README may write negative numbers with the typographic minus sign U+2212, while the
        // result is compared with defaultText character by character. Each one becomes an ASCII
        // hyphen, and the loop ends when none is left.
        for (size_t minus; (minus = value.find("\u2212")) != std::string::npos;)
            value.replace(minus, std::string("\u2212").size(), "-");
        for (const std::string& name : group) {
            const AttributeInfo* info = FindAttribute(table, name);
            // A name the table lacks, or one whose defaultText is empty, gets no entry here. An
            // unknown name still stands in d.names, so the comparison of names shows it.
            if (info && info->defaultText[0] != 0) d.defaults[name] = value;
        }
        group.clear();
    }
    return d;
}

std::vector<std::string> Names(std::span<const AttributeInfo> attributes) {
    std::vector<std::string> names;
    for (const AttributeInfo& a : attributes) names.emplace_back(a.name);
    return names;
}

// Takes its own copy, so the caller's order is untouched. Duplicates stay, and a name documented
// twice therefore makes the lists unequal.
std::vector<std::string> Sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The README's attribute cell of every command row; BUTTON's are in its own section.
std::map<std::string, std::string> ReadmeRows() {
    const std::string readme = ReadmeText();
    std::map<std::string, std::string> rows;
    std::istringstream lines(Section(readme, "## Commands"));
    // Only lines that open with a command word in backticks, in capitals and digits, match; a
    // table's header and separator lines fall through. The second group is the next column, up to
    // the following pipe.
    const std::regex row("^\\| `([A-Z0-9]+)` \\|([^|]*)\\|");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) rows[m[1].str()] = m[2].str();
    }
    const std::string buttons = Section(readme, "## Buttons");
    const size_t from = buttons.find("`BUTTON` attributes:");
    EXPECT_NE(from, std::string::npos);
    if (from != std::string::npos) {
        const size_t to = buttons.find("\n\n", from);
        // The label "`BUTTON` attributes:" is 20 characters long. Skipping it keeps the word
        // BUTTON, itself in backticks, from being parsed as an attribute. The text ends at the
        // first blank line, or at the end of the section if there is none.
        rows["BUTTON"] = buttons.substr(from + 20, to - from - 20);
    }
    return rows;
}

TEST(TagTable, TheReadmeDocumentsEveryCommandWithTheTablesAttributesAndDefaults) {
    const std::map<std::string, std::string> rows = ReadmeRows();
    std::set<std::string> words;
    for (const CommandInfo& command : Commands()) {
        SCOPED_TRACE(command.word);
        words.insert(command.word);
        const auto row = rows.find(command.word);
        // Stops the whole test at the first command without a row, because row is dereferenced
        // just below.
        ASSERT_NE(row, rows.end()) << "no README row";
        const Documented documented = ParseAttributes(row->second, command.attributes);
        EXPECT_EQ(Sorted(documented.names), Sorted(Names(command.attributes)));
        for (const AttributeInfo& a : command.attributes) {
            if (a.defaultText[0] == 0) continue;
            const auto found = documented.defaults.find(a.name);
            EXPECT_TRUE(found != documented.defaults.end()) << a.name << " has no [default]";
            if (found != documented.defaults.end()) {
                EXPECT_EQ(found->second, a.defaultText);
            }
        }
    }
    // The other direction: a README row whose word no command in the table has.
    for (const auto& [word, cell] : rows) EXPECT_TRUE(words.count(word)) << word;

    // The effect texts' tag lines, named where the README describes each effect.
    const std::string effects = Section(ReadmeText(), "## Effects");
    // The marker splits the section in two, so a name described only for one effect cannot satisfy
    // the check for the other. The scroller's names are sought as "<name=", the jumpy text's in
    // backticks.
    const std::string scroller = effects.substr(0, effects.find("**Jumpy text**"));
    const std::string jumpy = effects.substr(effects.find("**Jumpy text**"));
    for (const AttributeInfo& a : ScrollerLineAttributes())
        EXPECT_NE(scroller.find(std::string("<") + a.name + "="), std::string::npos) << a.name;
    for (const AttributeInfo& a : JumpyLineAttributes())
        EXPECT_NE(jumpy.find(std::string("`") + a.name + "`"), std::string::npos) << a.name;
}

// A value of the attribute's kind that reads cleanly.
std::string ValueFor(const AttributeInfo& a) {
    switch (a.kind) {
        case ValueKind::Integer:
            return "=1";
        case ValueKind::Colour:
        // The kinds that may also stand as a bare flag get a value here, so the tags built from
        // them exercise the valued form.
        case ValueKind::FlagOrColour:
            return "=FF0000";
        case ValueKind::String:
        case ValueKind::FlagOrString:
            return "=word";
        case ValueKind::Flag:
            return "";
        case ValueKind::Moment:
            return "=2027-08-20T18:00:00+02:00";
    }
    return "";
}

std::string TagWith(const std::string& word, const std::vector<std::string>& names,
                    std::span<const AttributeInfo> table) {
    std::string tag = "<" + word;
    for (const std::string& name : names) {
        const AttributeInfo* info = FindAttribute(table, name);
        // A name the table does not know still goes into the tag, with "=1", so that the checker
        // gets to see it.
        tag += " " + name + (info ? ValueFor(*info) : "=1");
    }
    return tag + ">";
}

TEST(TagTable, TheCheckerKnowsEveryAttributeTheReadmeDocuments) {
    const std::map<std::string, std::string> rows = ReadmeRows();
    std::string document;
    for (const auto& [word, cell] : rows) {
        // LookupCommand is given tag text rather than a bare word, hence the angle brackets.
        const CommandInfo* command = FindCommand(LookupCommand(("<" + word + ">").c_str()));
        ASSERT_NE(command, nullptr) << word;
        document +=
            TagWith(word, ParseAttributes(cell, command->attributes).names, command->attributes) +
            "\r\n";
    }
    MemorySource source;
    source.Put("config.txt", "<SETENGINE text title=\"Harbour Lights 2027\">\r\n");
    source.Put("kel.txt", document);
    const CheckReport report = CheckPresentation(source, {"config.txt", "kel.txt"});
    for (const Finding& f : report.findings) {
        // Only these messages count. The tags carry made-up values such as "word", which names
        // nothing in this source, so other findings are not judged. The fragments have to follow
        // the checker's own wording.
        for (const char* unknown :
             {"unknown attribute", "case-sensitive", "takes no attributes", "needs a value"}) {
            EXPECT_EQ(f.message.find(unknown), std::string::npos) << FormatFinding(f);
        }
    }
}

// Every attribute a reader asks for, with the kind and default it asks with.
struct Reads final : AttributeWatch {
    struct Read {
        std::string name;
        AttributeKind kind;
        int32_t defaultValue;
    };
    std::vector<Read> reads;
    void Asked(const char* name, AttributeKind kind, int32_t defaultValue) override {
        reads.push_back({name, kind, defaultValue});
    }
};

bool KindFits(ValueKind value, AttributeKind read) {
    if (read == AttributeKind::Flag) return true;  // whether it is there at all
    switch (value) {
        case ValueKind::Integer:
            return read == AttributeKind::Integer;
        case ValueKind::Colour:
            return read == AttributeKind::Colour;
        case ValueKind::String:
        case ValueKind::Moment:
            return read == AttributeKind::String;
        // A read as Flag has already returned true above, so what reaches this case asks a pure
        // flag for a value.
        case ValueKind::Flag:
            return false;
        case ValueKind::FlagOrColour:
            return read == AttributeKind::Colour;
        case ValueKind::FlagOrString:
            return read == AttributeKind::String;
    }
    return false;
}

// Holds what was read to the table: names it knows, asked for with its kind and default;
// and every attribute of the table asked for at least once.
void ExpectReadsMatch(const Reads& watch, std::span<const AttributeInfo> table) {
    std::set<std::string> asked;
    for (const Reads::Read& r : watch.reads) {
        SCOPED_TRACE(r.name);
        const AttributeInfo* info = FindAttribute(table, r.name);
        // Returns from this function only, so after an unknown name the "never read" loop below is
        // skipped while the calling test goes on.
        ASSERT_NE(info, nullptr) << "read but not in the table";
        asked.insert(r.name);
        EXPECT_TRUE(KindFits(info->kind, r.kind));
        // Only integers and colours have their default compared; for strings and flags the
        // recorded number is ignored.
        const bool valued = r.kind == AttributeKind::Integer || r.kind == AttributeKind::Colour;
        if (valued && !info->defaultVaries) {
            EXPECT_EQ(r.defaultValue, info->defaultValue);
        }
    }
    for (const AttributeInfo& a : table)
        EXPECT_TRUE(asked.count(a.name)) << a.name << " never read";
}

TEST(TagTable, TheInterpreterReadsEveryAttributeOfTheTableAsTheTableSays) {
    for (const CommandInfo& command : Commands()) {
        SCOPED_TRACE(command.word);
        HeadlessPlatform platform;
        MemorySource source;
        source.Put("word", testing::SolidBmp(4, 4, 0x336699));  // every string value names it
        Engine engine(&platform, &source);
        // One watch gathers the reads of all variants, so an attribute counts as read if any
        // variant asks for it.
        Reads watch;
        engine.lastString.watch = &watch;
        // Each attribute alone, then all together: some are read only when another is
        // absent (IMAGE's align without x).
        std::vector<std::vector<std::string>> variants;
        // The bare tag comes first. A command with three attributes gets five variants: none, each
        // of the three alone, and all together.
        variants.push_back({});
        for (const AttributeInfo& a : command.attributes) variants.push_back({a.name});
        variants.push_back(Names(command.attributes));
        for (const std::vector<std::string>& names : variants) {
            const std::string tag = TagWith(command.word, names, command.attributes);
            auto text = std::make_unique<uint8_t[]>(tag.size() + 1);
            // The extra byte copies the terminating zero along with the tag.
            std::memcpy(text.get(), tag.c_str(), tag.size() + 1);
            ASSERT_TRUE(PushDocument(engine, "doc.txt", std::move(text), 0));
            Document& d = *CurrentDocument(engine);
            RunCommand(engine, TextOf(d.text), false, nullptr, 0, nullptr, *d.resources);
            // Empties the document stack before the next variant; d must not be used after this.
            PopAllDocuments(engine);
        }
        ExpectReadsMatch(watch, command.attributes);
    }
}

TEST(TagTable, TheEffectsReadTheirTagLinesAsTheTableSays) {
    HeadlessPlatform platform;
    MemorySource source;
    // An empty word makes TagWith give "< a=1>"; removing the character at index 1 turns it into
    // the tag line form "<a=1>".
    source.Put(
        "scroll.txt",
        TagWith("", Names(ScrollerLineAttributes()), ScrollerLineAttributes()).replace(1, 1, "") +
            "\nline\n");
    source.Put(
        "jumpy.txt",
        TagWith("", Names(JumpyLineAttributes()), JumpyLineAttributes()).replace(1, 1, "") + "ab");
    Engine engine(&platform, &source);
    engine.backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
    RunCommand(engine, "<SCROLL text=scroll.txt x=0 y=0 sizex=200 sizey=200>",
               *engine.globalResources);
    RunCommand(engine, "<JUMPY text=jumpy.txt x=0 y=0 sizex=200 sizey=50>",
               *engine.globalResources);
    // The watch is attached only after both commands have run, so the attributes of the SCROLL and
    // JUMPY tags themselves are not recorded, only those read while stepping.
    Reads scroller;
    engine.lastString.watch = &scroller;
    // Steps until a frame reads something, at most 300 times. All the line's attributes must be
    // read within that one step. If nothing is ever read, ExpectReadsMatch names each attribute as
    // never read.
    for (int frame = 0; frame < 300 && scroller.reads.empty(); ++frame) StepScroller(engine);
    ExpectReadsMatch(scroller, ScrollerLineAttributes());
    // A fresh watch keeps the scroller's reads out of the comparison with the jumpy text's table.
    Reads jumpy;
    engine.lastString.watch = &jumpy;
    StepJumpyText(engine);
    ExpectReadsMatch(jumpy, JumpyLineAttributes());
    // Both watches are declared after the engine and destroyed before it, so the pointer is
    // cleared while they still exist.
    engine.lastString.watch = nullptr;
}

}  // namespace
}  // namespace kel
