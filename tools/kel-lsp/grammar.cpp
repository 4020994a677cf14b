/*
 * Builds the text of two highlighting files from the tables of commands and attributes, so a word
 * added to a table reaches both. On the TextMate side AttributePatterns makes the rules inside a
 * tag, Tag wraps them in a begin and end pair, and TextMateGrammar gathers these in a repository
 * and writes it as JSON. The Vim side joins the same words into fixed script text. Rule order
 * matters in the TextMate grammar: known words come before the catch-all rules.
 */
#include "grammar.h"

#include <set>
#include <vector>

#include "json.h"
#include "tag/commands.h"

namespace kel::lsp {
namespace {

// Joins the words unescaped, so "a" and "b" become a|b. An empty list would give an empty
// alternative that matches everywhere, which is why AttributePatterns skips empty lists.
std::string Alternatives(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words) out += (out.empty() ? "" : "|") + w;
    return out;
}

// Maps group numbers, written as strings, to scope names. The numbers count the opening
// parentheses of the whole finished pattern, so a group added to a pattern shifts those after it.
Json Captures(std::initializer_list<std::pair<const char*, const char*>> names) {
    Json captures = Json::Object();
    for (const auto& [group, name] : names) {
        captures.Set(group, Json::Object().Set("name", Json::String(name)));
    }
    return captures;
}

Json Match(const std::string& pattern, Json captures) {
    return Json::Object().Set("match", Json::String(pattern)).Set("captures", std::move(captures));
}

// A value after '=': quoted (up to the closing quote or the end of the line) or a bare word.
constexpr const char* kValue = R"((?:("[^"]*"?)|([^\s>"]*)))";

// The rules of one set of attributes: names by the kind of their value, then anything else
// as unknown.
Json AttributePatterns(std::span<const AttributeInfo> attributes) {
    // A kind that may stand with or without a value goes into two lists: a FlagOrColour name is
    // matched by the valued rule in name=FF0000 and by the flag rule when it stands alone.
    std::vector<std::string> colours, numbers, texts, flags;
    for (const AttributeInfo& a : attributes) {
        switch (a.kind) {
            case ValueKind::Colour:
                colours.push_back(a.name);
                break;
            case ValueKind::Integer:
                numbers.push_back(a.name);
                break;
            case ValueKind::String:
            case ValueKind::Moment:
                texts.push_back(a.name);
                break;
            case ValueKind::Flag:
                flags.push_back(a.name);
                break;
            case ValueKind::FlagOrColour:
                colours.push_back(a.name);
                flags.push_back(a.name);
                break;
            case ValueKind::FlagOrString:
                texts.push_back(a.name);
                flags.push_back(a.name);
                break;
        }
    }
    Json patterns = Json::Array();
    // kValue brings two groups of its own, which become 3 (quoted) and 4 (bare) after the name and
    // the '='. If one name is the start of another, the '=' that must follow makes the matcher go
    // on to the longer one.
    const auto valued = [&](const std::vector<std::string>& names, const char* quoted,
                            const char* bare) {
        if (names.empty()) return;
        patterns.Push(Match("(?i:\\b(" + Alternatives(names) + "))(=)" + kValue,
                            Captures({{"1", "entity.other.attribute-name.kel"},
                                      {"2", "punctuation.separator.key-value.kel"},
                                      {"3", quoted},
                                      {"4", bare}})));
    };
    valued(colours, "constant.other.color.kel", "constant.other.color.kel");
    valued(numbers, "constant.numeric.kel", "constant.numeric.kel");
    valued(texts, "string.quoted.double.kel", "string.unquoted.kel");
    // The lookahead demands a blank, '>' or the line's end, so a pure flag written with a value
    // falls through to the unknown rule below.
    if (!flags.empty()) {
        patterns.Push(Match("(?i:\\b(" + Alternatives(flags) + "))(?=[\\s>]|$)",
                            Captures({{"1", "entity.other.attribute-name.kel"}})));
    }
    // Last, because at the same position the first matching rule wins. It takes the value along
    // with the name, so the value is not matched afresh as an attribute.
    patterns.Push(Json::Object()
                      .Set("match", Json::String(std::string("[^\\s>=\"]+(?:=") + kValue + ")?"))
                      .Set("name", Json::String("invalid.illegal.unknown-attribute.kel")));
    return patterns;
}

// Ending at '$' as well as '>' keeps a tag still being typed from colouring the lines after it. A
// '>' inside a quoted value does not end the tag, since the attribute rule has consumed it by
// then.
Json Tag(const std::string& begin, Json beginCaptures, Json patterns) {
    return Json::Object()
        .Set("name", Json::String("meta.tag.kel"))
        .Set("begin", Json::String(begin))
        .Set("beginCaptures", std::move(beginCaptures))
        .Set("end", Json::String("(>)|$"))
        .Set("endCaptures", Captures({{"1", "punctuation.definition.tag.end.kel"}}))
        .Set("patterns", std::move(patterns));
}

}  // namespace

std::string TextMateGrammar() {
    Json repository = Json::Object();
    Json tags = Json::Array();
    for (const CommandInfo& c : Commands()) {
        const std::string rule = std::string("command-") + c.word;
        tags.Push(Json::Object().Set("include", Json::String("#" + rule)));
        // The lookahead rejects a longer word that merely begins with the command, and also the
        // word= form, which is left to the effect-line rule.
        repository.Set(rule, Tag(std::string("(<)\\s*(?i:(") + c.word + "))(?=[\\s>]|$)",
                                 Captures({{"1", "punctuation.definition.tag.begin.kel"},
                                           {"2", "keyword.other.command.kel"}}),
                                 AttributePatterns(c.attributes)));
    }
    // A tag line of a scroller or ticker text starts with an attribute, not a word.
    std::vector<AttributeInfo> effect(ScrollerLineAttributes().begin(),
                                      ScrollerLineAttributes().end());
    // For a name in both lists the scroller's entry, and so its kind, is kept.
    for (const AttributeInfo& a : JumpyLineAttributes()) {
        if (!FindAttribute(effect, a.name)) effect.push_back(a);
    }
    tags.Push(Json::Object().Set("include", Json::String("#effect-line")));
    // The lookahead leaves the attribute unread, so the patterns inside the tag still see it.
    repository.Set("effect-line", Tag("(<)(?=\\s*\\w+=)",
                                      Captures({{"1", "punctuation.definition.tag.begin.kel"}}),
                                      AttributePatterns(effect)));
    // Must stay last: its pattern accepts a '<' with anything or nothing after it and would hide
    // the rules above.
    tags.Push(Json::Object().Set("include", Json::String("#unknown-command")));
    repository.Set("unknown-command", Tag("(<)\\s*([^\\s>]*)",
                                          Captures({{"1", "punctuation.definition.tag.begin.kel"},
                                                    {"2", "invalid.illegal.unknown-command.kel"}}),
                                          AttributePatterns({})));
    repository.Set("tag", Json::Object().Set("patterns", std::move(tags)));

    Json top = Json::Array();
    top.Push(Json::Object().Set("include", Json::String("#tag")));
    Json grammar =
        Json::Object()
            .Set("$comment", Json::String("Made by kel-lsp --textmate-grammar from the tag table"))
            .Set("name", Json::String("KEL"))
            .Set("scopeName", Json::String("text.kel"))
            .Set("patterns", std::move(top))
            .Set("repository", std::move(repository));
    return WriteJson(grammar) + "\n";
}

std::string VimSyntax() {
    std::string words, names;
    // Several commands may take the same attribute; the set lets a name into the keyword list
    // once.
    std::set<std::string> seen;
    for (const CommandInfo& c : Commands()) {
        words += std::string(" ") + c.word;
        for (const AttributeInfo& a : c.attributes) {
            if (seen.insert(a.name).second) names += std::string(" ") + a.name;
        }
    }
    for (const auto list : {ScrollerLineAttributes(), JumpyLineAttributes()}) {
        for (const AttributeInfo& a : list) {
            if (seen.insert(a.name).second) names += std::string(" ") + a.name;
        }
    }
    // Vim ranks keywords above matches, so a known word keeps its own group although the
    // unknown-word patterns fit it too.
    return "\" Vim syntax file of KEL's tag language.\n"
           "\" Made by kel-lsp --vim-syntax from the tag table.\n"
           "if exists('b:current_syntax')\n"
           "  finish\n"
           "endif\n"
           "syn case ignore\n"
           "syn region kelTag start=/</ end=/>\\|$/ oneline keepend "
           "contains=kelCommand,kelUnknownCommand,kelAttribute,kelUnknownAttribute,kelValue\n"
           "syn match kelUnknownCommand /<\\s*\\zs[^ \\t>=]\\+\\ze\\([ \\t>]\\|$\\)/ contained\n"
           "syn keyword kelCommand" +
           words +
           " contained\n"
           "syn match kelUnknownAttribute /\\s\\zs[^ \\t>=\"]\\+/ contained\n"
           "syn keyword kelAttribute" +
           names +
           " contained\n"
           "syn match kelValue /=\\(\"[^\"]*\"\\=\\|[^ \\t>\"]*\\)/ contained "
           "contains=kelColour,kelNumber\n"
           "syn match kelColour /=\\zs\\x\\{6}\\>/ contained\n"
           "syn match kelNumber /=\\zs-\\=\\d\\+\\>/ contained\n"
           "hi def link kelCommand Statement\n"
           "hi def link kelAttribute Identifier\n"
           "hi def link kelValue String\n"
           "hi def link kelColour Constant\n"
           "hi def link kelNumber Number\n"
           "hi def link kelUnknownCommand Error\n"
           "hi def link kelUnknownAttribute Error\n"
           "let b:current_syntax = 'kel'\n";
}

}  // namespace kel::lsp
