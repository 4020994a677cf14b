/*
 * Follows a presentation from its fixed entries through the entries its tags name and collects
 * findings on what is missing, misspelt, ignored or misread. Run processes config.txt and kel.txt;
 * the linters queue each reference they meet, and Process resolves, loads and checks it until the
 * queue is empty, after which end.txt gets the same treatment. What the tags reveal on the way,
 * such as documents, status texts and engine flags, is gathered in the Checker and judged once the
 * texts have been read. Queued references and gathered records point into the loaded texts, so
 * those stay in memory for the whole run. At the end the findings are ranked by entry and position
 * into a report, which FormatFinding and SummaryLine turn into lines.
 */
#include "check/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <set>

#include "archive/archive.h"
#include "archive/names.h"
#include "check/pages.h"
#include "check/tags.h"
#include "engine/engine.h"
#include "gfx/encoding.h"
#include "gfx/picture.h"
#include "gfx/text.h"
#include "music/ahx/ahx.h"
#include "music/music.h"
#include "platform/system.h"
#include "render/image.h"
#include "render/status.h"
#include "tag/tag.h"

namespace kel {
namespace {

using check::AttributeRule;
using check::CommandWord;
using check::ReadTag;
using check::TagToken;
using check::ValueKind;

// What an entry is used as decides how it is read.
enum class Use : uint8_t {
    Document,
    Script,  // configuration, exit or timed script: only lines that begin with '<' run
    // A tag counts here only at the start of a line, while in a JumpyText it may stand anywhere.
    ScrollText,
    JumpyText,
    // Holds one picture name to a line; LintSlides queues each as a Picture.
    SlideList,
    Picture,
    FontFile,
    Stream,
    Module,
    Ahx,
};

// Decides which commands InScript warns about. LintDocument passes Timed as well, but the role is
// not looked at for a document.
enum class ScriptRole : uint8_t { Configuration, Exit, Timed };

bool IsDigits(const std::string& s, size_t from) {
    // Nothing left to test counts as no digits, so a lone "-" is not a number.
    if (from >= s.size()) return false;
    return std::all_of(s.begin() + static_cast<ptrdiff_t>(from), s.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

// Folds letter case as far as names on disk may differ: ASCII, the Latin-1 letters of
// UTF-8 names, and Windows-1252 bytes.
std::string FoldCase(std::string_view name) {
    std::string out(name);
    for (size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c - 'A' + 'a');
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // In UTF-8 the capitals U+00C0 to U+00DE are C3 80 to C3 9E, and their small letters
            // lie 0x20 higher: C3 89 becomes C3 A9. 97 is the multiplication sign, which has no
            // small form.
            const unsigned char next = static_cast<unsigned char>(out[i + 1]);
            if (next >= 0x80 && next <= 0x9E && next != 0x97)
                out[i + 1] = static_cast<char>(next + 0x20);
            ++i;
        } else if (c >= 0xC0 && c <= 0xDE && c != 0xD7) {
            // A single Windows-1252 byte: C9 becomes E9, and D7 is again the multiplication sign.
            // The lead byte of another UTF-8 letter may change here too, which does no harm
            // because folded names are only compared with each other and never shown.
            out[i] = static_cast<char>(c + 0x20);
        }
    }
    return out;
}

// What the player does with a page or music command met in a script rather than in a
// document; empty when it works there as it does in a document.
std::string InScript(int32_t code, ScriptRole role, bool background) {
    // The message is built from the command's own word, so commands that share a case can share a
    // sentence.
    const std::string word = CommandWord(code);
    const char* script = role == ScriptRole::Configuration ? "config.txt"
                         : role == ScriptRole::Exit        ? "end.txt"
                                                           : "a timed script";
    switch (code) {
        case kFont:
        case kCText:
            return word + " in a script does not reach the page text: every page is laid out " +
                   "in the style its document gives it; put it in the document";
        case kArticle:
            return "ARTICLE does nothing in a script: it acts only in a document, before the "
                   "document's first line is laid out";
        case kImage:
            // The configuration runs before any page exists, while the other two roles can draw on
            // the page now showing; hence two different messages.
            if (role == ScriptRole::Configuration)
                return "IMAGE draws nothing in config.txt: there is no page yet; put it in a "
                       "document";
            return std::string("IMAGE in ") + script +
                   " draws onto the page shown now, until that page is laid out again; put it "
                   "in the document to keep it";
        case kPlayMp3:
        case kPlayMod:
            if (role == ScriptRole::Configuration)
                return word +
                       " does nothing in config.txt: music belongs to a document, and none is "
                       "open yet; start it in kel.txt (PLAYAHX plays from here)";
            // With background, a timed or exit script may start this music, so there is nothing to
            // report.
            if (background) return {};
            return word + " in " + script +
                   " acts only with background: the document is already shown when it runs; "
                   "write <" +
                   word + " name=... background>";
        case kPlayAhx:
            // The one music command that works from the configuration; the other two are refused
            // there above.
            if (role == ScriptRole::Configuration) return {};
            return std::string("PLAYAHX does nothing in ") + script +
                   " once the page is shown: it acts only on a document's first visit; play "
                   "the tune with PLAYMOD or PLAYMP3 and background";
        default:
            return {};
    }
}

// A reference waiting to be followed: the entry that is wanted and the place that asks for it.
// Findings about the wanted entry are mostly reported at that place.
struct Pending {
    Use use = Use::Picture;
    std::string name;   // as the script writes it
    std::string entry;  // where it is named
    // The start of the naming text and the spot in it. Both are null for the entries Run names
    // itself; otherwise they point into a buffer held by texts_.
    const char* text = nullptr;
    const char* at = nullptr;
    std::string faceName;  // ADDFONT's name, for a font file
    // Read only when the use is Script.
    ScriptRole role = ScriptRole::Timed;
    int32_t boxWidth = -1;  // a slide list's or slide's box; -1 when none
    int32_t boxHeight = -1;
};

// Fills what each reference has; role, faceName and the box keep their defaults until the caller
// sets them.
Pending Make(Use use, std::string name, std::string entry, const char* text, const char* at) {
    Pending p;
    p.use = use;
    p.name = std::move(name);
    p.entry = std::move(entry);
    p.text = text;
    p.at = at;
    return p;
}

// Pairs a text with the name it is stored under, and owns the bytes that findings and queued
// references point at.
struct LoadedText {
    std::string stored;
    TextBuffer text;
};

// Holds the state of one run. The source, the names and the options are kept by reference and must
// outlive it, and Run moves the findings out, so a Checker serves a single run.
class Checker {
  public:
    Checker(EntrySource& source, const std::vector<std::string>& names, const CheckOptions& options)
        : source_(source), names_(names), options_(options) {
        for (const std::string& name : names_) {
            if (const std::optional<std::string> lookup = LookupName(name)) {
                // emplace keeps the first of several names with the same lookup form, so the order
                // of `names` decides which one is found. A name with no lookup form cannot be
                // resolved at all.
                byLookup_.emplace(*lookup, name);
            }
            byFolded_.emplace(FoldCase(name), name);
        }
    }

    CheckReport Run();

    // ---- findings
    void Add(Severity severity, const std::string& entry, const char* text, const char* at,
             std::string message) {
        findings_.push_back(FindingAt(lines_, severity, entry, text, at, std::move(message)));
        // Ranks the entry at its first finding, so that even an entry that is missing gets a place
        // in the report.
        Order(entry);
    }
    // Reports at the place that makes the reference, not inside the entry it names.
    void Error(const Pending& at, std::string message) {
        Add(Severity::Error, at.entry, at.text, at.at, std::move(message));
    }

  private:
    void Order(const std::string& entry) {
        // The map's size serves as the next rank: the first entry gets 0, the second 1. A repeated
        // call changes nothing, so the rank is that of the first mention.
        order_.try_emplace(entry, static_cast<int64_t>(order_.size()));
    }
    std::optional<std::string> Resolve(const Pending& p);
    void Process(const Pending& p);
    void LintScript(const std::string& entry, const char* text, ScriptRole role);
    void LintDocument(const std::string& entry, const char* text);
    void LintScroller(const std::string& entry, const char* text);
    void LintJumpy(const std::string& entry, const char* text);
    void LintSlides(const std::string& entry, const char* text, const Pending& list);
    void LintEncoding(const std::string& entry, const char* text, bool document);
    // One command tag; false when it is no command at all.
    void LintCommand(const std::string& entry, const char* text, const char* tag, bool inDocument,
                     ScriptRole role);
    void LintAttributes(const std::string& entry, const char* text, const ReadTag& read,
                        std::span<const AttributeRule> rules, const char* owner);
    void CheckValue(const std::string& entry, const char* text, const TagToken& token,
                    ValueKind kind);
    void Refer(Use use, const char* tag, const char* attribute, const std::string& entry,
               const char* text, const ReadTag& read, std::string faceName = {});
    // References wait here rather than being followed at once. LintCommand relies on this when it
    // adds a slideshow's box to the reference it has just queued.
    void Queue(Pending p) { queue_.push_back(std::move(p)); }

    EntrySource& source_;
    const std::vector<std::string>& names_;
    const CheckOptions& options_;
    std::map<std::string, std::string> byLookup_;  // lookup name -> stored name
    std::map<std::string, std::string> byFolded_;  // folded case -> the first stored name
    std::vector<Finding> findings_;
    std::map<std::string, int64_t> order_;  // entry -> its place in the report
    LineIndex lines_;
    // Filled by Resolve. What is absent at the end is noted as unused, and the size is the
    // report's count of entries.
    std::set<std::string> reached_;  // lookup names
    // The use is part of the key, so an entry named both as a document and as a scroller text is
    // checked once in each way.
    std::set<std::pair<Use, std::string>> done_;
    std::map<std::string, std::vector<std::string>> fontFaces_;  // by lookup name
    // Why a font file cannot be used, by lookup name. A font that has been examined is in this map
    // or in fontFaces_, never in both.
    std::map<std::string, std::string> fontRefusal_;
    std::map<std::string, std::pair<int32_t, int32_t>> pictureSizes_;  // by lookup name
    std::deque<Pending> queue_;
    std::vector<LoadedText> texts_;  // kept: findings point into them until sorted
    std::vector<std::string> documents_;
    std::vector<StatusTextUse> statusTexts_;
    std::vector<JumpyFontUse> jumpyWidths_;  // JUMPY without charwidth
    bool textEngine_ = false;                // some SETENGINE turns the text engine on
    bool countdownPlaced_ = false;           // some TIME says where the countdown goes
    bool slidesFillTheirBox_ = false;        // the last SLIDESHOW met has deletebackground
    // Shared by the ReadAttribute calls of the run: copy a string out of it before the next call.
    LastString last_;
    int32_t exitButtons_ = 0;
    // Keyed by address, which identifies a text because the buffers stay alive in texts_ during
    // the run.
    std::set<const char*> marked_;  // texts that began with a byte-order mark
};

// Turns the name a script writes into the stored name, or reports why it cannot. Process goes no
// further without a result.
std::optional<std::string> Checker::Resolve(const Pending& p) {
    const std::optional<std::string> lookup = LookupName(p.name);
    if (!lookup) {
        Error(p, p.name.empty() ? "an entry name is empty"
                                : p.name +
                                      " is longer than 63 characters: no entry can be found "
                                      "under it");
        return std::nullopt;
    }
    const auto found = byLookup_.find(*lookup);
    if (found != byLookup_.end()) {
        // Counts as reached from here on, even if the entry then fails to load.
        reached_.insert(*lookup);
        // Warns only where letter case alone separates the spellings: the folded names agree and
        // the first '/' stands in the same place. A stored name that already equals its lookup
        // form draws no warning, so KEL.TXT for a stored kel.txt passes in silence.
        if (found->second != p.name && found->second.find('/') == p.name.find('/') &&
            LookupName(found->second) == lookup && FoldCase(found->second) == FoldCase(p.name) &&
            found->second != *lookup) {
            Add(Severity::Warning, p.entry, p.text, p.at,
                p.name + " is " + found->second +
                    " in the folder: found only because names are looked up without regard to "
                    "case; write it alike");
        }
        return found->second;
    }
    std::string hint;
    // FoldCase also folds accented letters, which the lookup keeps apart. A hit here therefore
    // means that a stored name differs in the case of such a letter, as with É and é.
    if (const auto folded = byFolded_.find(FoldCase(p.name)); folded != byFolded_.end()) {
        hint = " (" + folded->second + " exists, but letters beyond A-Z must match in case)";
    }
    const char* what = "";
    switch (p.use) {
        case Use::Document:
            what = "document ";
            break;
        case Use::Picture:
            what = "picture ";
            break;
        case Use::FontFile:
            what = "font file ";
            break;
        case Use::Stream:
        case Use::Module:
        case Use::Ahx:
            what = "music ";
            break;
        // Scripts and the various lists are called plain "entry" in the message.
        default:
            break;
    }
    Error(p, std::string("no ") + what + "entry " + p.name + hint);
    return std::nullopt;
}

// Checks one reference in the way its use demands. The file is examined once for each use, but a
// slide's box and a font's family belong to the reference, so those are compared each time.
void Checker::Process(const Pending& p) {
    const std::optional<std::string> stored = Resolve(p);
    if (!stored) return;
    // Resolve takes its result from byLookup_, which holds only names that have a lookup form, so
    // the optional is never empty here.
    const std::string lookup = *LookupName(*stored);
    const bool first = done_.insert({p.use, lookup}).second;
    size_t size = 0;
    switch (p.use) {
        case Use::Picture: {
            if (first) {
                std::string why;
                const SharedPicture picture =
                    CachedPictureEntry(options_.pictures, source_, p.name, &why);
                if (!picture) {
                    Error(p, p.name + " is not a picture the player can show: " + why);
                    return;
                }
                // A picture that loads may still come with a remark in `why`; that makes a note,
                // not an error.
                if (!why.empty()) Add(Severity::Note, p.entry, p.text, p.at, p.name + " is " + why);
                pictureSizes_[lookup] = {picture->width, picture->height};
            }
            const auto size = pictureSizes_.find(lookup);
            // No size is on record for a picture that was refused, so later references to it end
            // here without a second error.
            if (p.boxWidth < 0 || size == pictureSizes_.end()) return;
            const auto [w, h] = size->second;
            if (w > p.boxWidth || h > p.boxHeight) {
                Add(Severity::Warning, p.entry, p.text, p.at,
                    p.name + " is " + std::to_string(w) + " x " + std::to_string(h) +
                        " and the slideshow's box " + std::to_string(p.boxWidth) + " x " +
                        std::to_string(p.boxHeight) +
                        ": centred on the box, the slide reaches past it and covers what lies "
                        "around it");
            }
            return;
        }
        case Use::FontFile: {
            // The file is read on the first reference only; its faces or the reason for refusal
            // serve the later ones.
            if (!fontFaces_.count(lookup) && !fontRefusal_.count(lookup)) {
                const std::unique_ptr<uint8_t[]> bytes = source_.Load(p.name, size, 0);
                std::string why = "it cannot be read";
                std::vector<std::string> faces;
                if (bytes)
                    faces =
                        FontFileFaces(std::vector<uint8_t>(bytes.get(), bytes.get() + size), why);
                // An empty list stands for failure, whether the bytes could not be loaded or no
                // face was found in them.
                if (faces.empty()) {
                    fontRefusal_[lookup] = why;
                } else {
                    fontFaces_[lookup] = faces;
                }
            }
            if (fontRefusal_.count(lookup)) {
                // One error is enough for a bad file, however many ADDFONT tags name it.
                if (first)
                    Error(p, p.name + " is not a font the player can use: " + fontRefusal_[lookup]);
                return;
            }
            const std::vector<std::string>& faces = fontFaces_[lookup];
            // With no family given there is nothing to compare with the file's faces.
            if (p.faceName.empty()) return;
            for (const std::string& face : faces) {
                // Family names are compared without regard to letter case.
                if (FoldCase(face) == FoldCase(p.faceName)) return;
            }
            std::string list;
            for (const std::string& face : faces) list += (list.empty() ? "" : ", ") + face;
            Error(p, "name=" + p.faceName + " is not a family of " + p.name + ", which holds " +
                         list + "; the font is taken from the system instead");
            return;
        }
        case Use::Stream:
        case Use::Module:
        case Use::Ahx: {
            if (!first) return;
            const std::unique_ptr<uint8_t[]> bytes = source_.Load(p.name, size, 0);
            if (!bytes) {
                Error(p, p.name + " cannot be read");
                return;
            }
            std::string why;
            if (p.use == Use::Ahx) {
                AhxTune tune;
                TuneError error = TuneError::None;
                if (!LoadTune(tune, bytes.get(), size, &error)) {
                    why = TuneErrorText(error);
                    // The probes write to `why` as well, so the tune's own reason is set again
                    // when neither of them recognises the file.
                    if (ProbeMusic(bytes.get(), size, MusicKind::Module, why))
                        why = "it is a tracker module: play it with PLAYMOD";
                    else if (ProbeMusic(bytes.get(), size, MusicKind::Stream, why))
                        why = "it is an MP3 stream: play it with PLAYMP3";
                    else
                        why = TuneErrorText(error);
                    Error(p, p.name + " is not an AHX tune the player can play: " + why);
                }
                return;
            }
            const MusicKind kind = p.use == Use::Stream ? MusicKind::Stream : MusicKind::Module;
            if (!ProbeMusic(bytes.get(), size, kind, why)) {
                std::string other;
                const MusicKind otherKind =
                    kind == MusicKind::Stream ? MusicKind::Module : MusicKind::Stream;
                // Before giving up, tries the other kind, so that the message can name the command
                // that would play this file. The second probe gets its own string and leaves the
                // first reason intact.
                if (ProbeMusic(bytes.get(), size, otherKind, other)) {
                    why = kind == MusicKind::Stream
                              ? "it is a tracker module: play it with PLAYMOD (or q=5)"
                              : "it is an MP3 stream: play it with PLAYMP3 (or q=7)";
                } else if (size >= 4 && std::memcmp(bytes.get(), "THX", 3) == 0) {
                    // Known by its first three bytes; the size is tested first so that a short
                    // file is not read past its end.
                    why = "it is an AHX tune: play it with PLAYAHX";
                }
                Error(p, p.name + " is not " +
                             (kind == MusicKind::Stream ? "an MP3 stream" : "a tracker module") +
                             " the player can play: " + why);
            }
            return;
        }
        default:
            break;
    }
    // Texts: read once, whatever they were named for first.
    if (!first) return;
    // Repeated references have returned by now. Without that, two documents that link to each
    // other would keep the queue from ever running empty.
    LoadedText loaded{*stored, source_.Load(p.name, size, 1)};
    if (!loaded.text) {
        Error(p, p.name + " cannot be read");
        return;
    }
    loaded.text = Utf16AsUtf8Text(std::move(loaded.text), size);  // as the player loads it
    // The linters scan the text as a C string and need a zero right behind its last byte. It is
    // written after the UTF-16 conversion, which returns the buffer used from here on.
    loaded.text[size] = 0;
    char* text = TextOf(loaded.text);
    // As the player loads a text: a UTF-8 byte-order mark is dropped before anything reads it.
    if (StartsWithUtf8Mark(text, size)) {
        // The extra byte brings the terminating zero along: behind a three-byte mark, a text of 10
        // bytes moves 7 bytes and the zero.
        std::memmove(text, text + kUtf8MarkSize, size - kUtf8MarkSize + 1);
        size -= kUtf8MarkSize;
        // Remembered here because LintEncoding can no longer see the mark, and the mark changes
        // how a bad byte is read.
        marked_.insert(text);
    }
    // The scans below stop at this byte too, so nothing behind it is linted.
    if (std::memchr(text, 0, size) != nullptr) {
        Add(Severity::Error, *stored, text, static_cast<const char*>(std::memchr(text, 0, size)),
            "a zero byte: the player reads no further than this");
    }
    // `text` stays in use after this move and after later growth of the vector, so moving a
    // TextBuffer must leave its bytes where they are.
    texts_.push_back(std::move(loaded));
    Order(*stored);
    switch (p.use) {
        case Use::Document:
            // Keeps the order in which documents are reached, which the page walk is given later.
            documents_.push_back(*stored);
            LintDocument(*stored, text);
            break;
        case Use::Script:
            LintScript(*stored, text, p.role);
            break;
        case Use::ScrollText:
            LintScroller(*stored, text);
            break;
        case Use::JumpyText:
            LintJumpy(*stored, text);
            break;
        case Use::SlideList:
            LintSlides(*stored, text, p);
            break;
        default:
            break;
    }
}

void Checker::LintEncoding(const std::string& entry, const char* text, bool document) {
    const size_t length = std::strlen(text);
    const size_t invalid = FirstInvalidUtf8(text, length);
    // For a text that is valid throughout, the position is not below the length and nothing is
    // reported.
    if (invalid < length) {
        // The player decides once per text: any byte that starts no UTF-8 letter makes it
        // Windows-1252, unless a byte-order mark said UTF-8 (removed as it loaded).
        const bool marked = marked_.count(text) != 0;
        // Looks for a genuine multi-byte letter elsewhere. Without one, and without a mark, the
        // text is plain Windows-1252 and draws no finding: a lone E9 passes, while E9 in a text
        // that also holds C3 A9 is an error.
        bool otherLetters = false;
        for (size_t i = 0; i < length && !otherLetters;) {
            const int32_t n = Utf8SequenceLength(text + i, length - i);
            otherLetters = n > 1;
            // A byte that begins no letter is stepped over singly, so the scan always moves on.
            i += n > 0 ? static_cast<size_t>(n) : 1;
        }
        if (marked) {
            Add(Severity::Error, entry, text, text + invalid,
                "not UTF-8, though the text begins with a UTF-8 byte-order mark: this letter "
                "shows as a gap");
        } else if (otherLetters) {
            Add(Severity::Error, entry, text, text + invalid,
                "the text is UTF-8 but for this byte, which begins no UTF-8 letter: the player "
                "therefore reads the whole text as Windows-1252, and every letter beyond ASCII "
                "shows as two or three others");
        }
    }
    // The line-end test is for documents only, whose lines and paragraphs depend on it.
    if (!document) return;
    const char* lf = std::strchr(text, '\n');
    // Reports only a text with no CR LF at all; mixed line ends pass. The test lf == text comes
    // first because lf[-1] would otherwise read before the buffer. No position is given, as the
    // finding concerns the whole text.
    if (lf && (lf == text || lf[-1] != '\r') && !std::strstr(text, "\r\n")) {
        Add(Severity::Warning, entry, nullptr, nullptr,
            "line ends are line feeds only: lines and paragraphs run together; save with "
            "Windows line ends (CR LF)");
    }
}

// Checks the first tag of each line that starts with '<', then warns of tags that can never run:
// later ones on the same line, and those with blanks before them.
void Checker::LintScript(const std::string& entry, const char* text, ScriptRole role) {
    LintEncoding(entry, text, false);
    for (const char* line = text; *line; line = SkipLine(line)) {
        if (*line == '<') {
            LintCommand(entry, text, line, false, role);
            // Only the first tag of a line runs.
            const char* rest = SkipTag(line);
            const char* lineEnd = line + LineLength(line);
            // An unclosed tag can carry `rest` past the end of the line, and the length passed to
            // memchr would then be negative.
            if (rest <= lineEnd) {
                const char* more = static_cast<const char*>(std::memchr(rest, '<', lineEnd - rest));
                if (more) {
                    Add(Severity::Warning, entry, text, more,
                        "only the first tag of a script line runs: this one never does; put it "
                        "on a line of its own");
                }
            }
            continue;
        }
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '<' && p != line) {
            Add(Severity::Warning, entry, text, p,
                "this line does not begin with '<', so it never runs; remove the spaces before "
                "the tag");
        }
    }
}

void Checker::LintDocument(const std::string& entry, const char* text) {
    LintEncoding(entry, text, true);
    // The search resumes one byte behind each '<' rather than behind its tag, so a '<' swallowed
    // by an unclosed tag is still checked as a command of its own.
    for (const char* p = std::strchr(text, '<'); p; p = std::strchr(p + 1, '<')) {
        LintCommand(entry, text, p, true, ScriptRole::Timed);
    }
}

void Checker::LintScroller(const std::string& entry, const char* text) {
    LintEncoding(entry, text, false);
    for (const char* line = text; *line; line = SkipLine(line)) {
        if (*line != '<') continue;
        // The second argument is false here and for jumpy texts, whose tags hold attributes
        // without a command word; LintCommand passes true.
        const ReadTag read = check::ReadWholeTag(line, false);
        if (!read.closed) {
            Add(Severity::Error, entry, text, line, "tag line is not closed: '>' is missing");
        }
        LintAttributes(entry, text, read, check::ScrollerTagAttributes(), "a scroller tag line");
        if (ReadAttribute(line, "image", 0, AttributeKind::String, last_)) {
            // ReadAttribute gives the value but not its position, so the tokens are searched for
            // the place a finding should point to.
            for (const TagToken& t : read.tokens) {
                if (t.text == "image" && t.hasValue) {
                    Queue(Make(Use::Picture, last_.text, entry, text, t.valueAt));
                    break;
                }
            }
        }
    }
}

void Checker::LintJumpy(const std::string& entry, const char* text) {
    LintEncoding(entry, text, false);
    for (const char* p = std::strchr(text, '<'); p; p = std::strchr(p + 1, '<')) {
        const ReadTag read = check::ReadWholeTag(p, false);
        if (!read.closed) Add(Severity::Error, entry, text, p, "tag is not closed: '>' is missing");
        LintAttributes(entry, text, read, check::JumpyTagAttributes(), "a jumpy text tag");
    }
}

void Checker::LintSlides(const std::string& entry, const char* text, const Pending& list) {
    LintEncoding(entry, text, false);
    for (const char* line = text; *line; line = SkipLine(line)) {
        // The name is read by the same token reader as elsewhere; an empty result marks a line
        // without a slide.
        char name[kTokenCapacity];
        ReadToken(line, name);
        if (name[0] == 0) continue;
        // Leading spaces are skipped so that findings point at the name itself.
        const char* at = line;
        while (*at == ' ') ++at;
        Pending slide = Make(Use::Picture, name, entry, text, at);
        // Each slide inherits the box of its list, and Process compares the picture's size with it
        // once the picture has loaded.
        slide.boxWidth = list.boxWidth;
        slide.boxHeight = list.boxHeight;
        Queue(std::move(slide));
    }
}

// Tests one value against what its attribute expects, and where possible says what the reader
// makes of a bad one.
void Checker::CheckValue(const std::string& entry, const char* text, const TagToken& t,
                         ValueKind kind) {
    // Points at the value when there is one, else at the attribute's name.
    const char* at = t.valueAt && !t.value.empty() ? t.valueAt : t.at;
    const auto error = [&](std::string m) { Add(Severity::Error, entry, text, at, std::move(m)); };
    const auto warning = [&](std::string m) {
        Add(Severity::Warning, entry, text, at, std::move(m));
    };
    // These kinds may stand alone, so only the others are told that a value is missing.
    const bool optional = kind == ValueKind::Flag || kind == ValueKind::FlagOrColour ||
                          kind == ValueKind::FlagOrString;
    if (!t.hasValue) {
        if (!optional) error(t.text + " needs a value: " + t.text + "=...");
        return;
    }
    const std::string& v = t.value;
    // Continues after the warning, because the part that was kept is what the player goes on to
    // use.
    if (t.valueCut) {
        warning(t.text + "= is longer than 63 characters; the player keeps the first 63: " + v);
    }
    switch (kind) {
        case ValueKind::Integer: {
            // Skips one sign, so that the digit test starts behind it.
            const size_t digits = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? 1 : 0;
            if (v.empty()) {
                error(t.text + "= has no value; it reads as 0");
            } else if (!IsDigits(v, digits)) {
                size_t n = digits;
                while (n < v.size() && v[n] >= '0' && v[n] <= '9') ++n;
                // No leading digit makes an error, some make a warning: "px" stops at 0 and reads
                // as 0, while "12px" stops at 2 and is reported with the value read from it.
                if (n == digits) {
                    error(t.text + "=" + v + " is not a whole number; it reads as 0");
                } else {
                    warning(t.text + "=" + v + " reads as " +
                            std::to_string(ParseInteger(v.c_str())));
                }
            } else if (v.size() - digits > 10 ||
                       std::to_string(ParseInteger(v.c_str())) != v.substr(v[0] == '+' ? 1 : 0)) {
                warning(t.text + "=" + v + " is beyond 32 bits and reads as " +
                        std::to_string(ParseInteger(v.c_str())));
            }
            return;
        }
        case ValueKind::Colour:
        case ValueKind::FlagOrColour: {
            if (v.empty()) {
                if (kind == ValueKind::Colour)
                    error(t.text + "= has no colour; it reads as 000000");
                return;
            }
            // The parser is given a bounded copy, and the token keeps its spelling for the
            // messages.
            char copy[kTokenCapacity];
            std::snprintf(copy, sizeof copy, "%s", v.c_str());
            const uint32_t value = ParseHexColour(copy);
            char hex[16];
            std::snprintf(hex, sizeof hex, "%06X", value);
            // Tested before the digits, since '#' is no hexadecimal digit either and would get the
            // less helpful message.
            if (v[0] == '#') {
                error("colours are written RRGGBB without '#': " + t.text + "=" + v + " reads as " +
                      hex);
                return;
            }
            for (char c : v) {
                if (!std::isxdigit(static_cast<unsigned char>(c))) {
                    error(t.text + "=" + v +
                          " is not a colour RRGGBB in hexadecimal; it reads as " + hex);
                    return;
                }
            }
            // Eight hexadecimal digits fill the 32 bits of the value, so any before them are lost.
            if (v.size() > 8) warning(t.text + "=" + v + ": only the last eight digits count");
            return;
        }
        case ValueKind::Flag:
            // Only words that plainly mean "off" are reported, because their effect is the
            // opposite of what they say.
            if (v == "0" || v == "false" || v == "no" || v == "off") {
                warning(t.text + " is a flag: present means on, so " + t.text + "=" + v +
                        " switches it on; leave it out for off");
            }
            return;
        case ValueKind::String:
        case ValueKind::FlagOrString:
            if (v.empty() && kind == ValueKind::String) error(t.text + "= is empty");
            return;
        case ValueKind::Moment: {
            int64_t seconds = 0;
            // Only whether the text parses matters here; the seconds are not used.
            if (!ParseIsoMoment(v.c_str(), seconds)) {
                error("at=" + v +
                      " is not a moment the countdown reads: write date, time and zone, like "
                      "2027-08-20T18:00:00+02:00; until then it counts to its default");
            }
            return;
        }
    }
}

// Checks a tag's tokens against the attributes its owner takes. It also imitates the reader's flat
// scan, in which a value can be mistaken for an attribute's name, to warn where the player would
// pick up the wrong word.
void Checker::LintAttributes(const std::string& entry, const char* text, const ReadTag& read,
                             std::span<const AttributeRule> rules, const char* owner) {
    std::vector<std::string> known;
    for (const AttributeRule& s : rules) known.emplace_back(s.name);
    std::set<std::string> seen;
    // A command's own word is token 0 and is skipped. Scroller and jumpy tags have no such word,
    // and their owner strings begin with a small "a"; command words are upper case, so ARTICLE is
    // not caught by this test. Keep that in mind when rewording an owner string.
    const size_t firstAttribute = read.tokens.empty() || owner[0] == 'a' ? 0 : 1;
    // Tokens the flat attribute scan meets, in order: names and values alike.
    std::vector<std::string> scanned;
    for (size_t i = firstAttribute; i < read.tokens.size(); ++i) {
        const TagToken& t = read.tokens[i];
        const AttributeRule* rule = nullptr;
        for (const AttributeRule& s : rules) {
            if (t.text == s.name) rule = &s;
        }
        if (!rule) {
            // A name that fails only by letter case gets a message of its own, with the right
            // spelling, before a near match is tried.
            std::string lower;
            for (char c : t.text)
                lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const AttributeRule* caseOnly = nullptr;
            for (const AttributeRule& s : rules) {
                std::string sl;
                for (const char* c = s.name; *c; ++c)
                    sl += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
                if (sl == lower) caseOnly = &s;
            }
            if (caseOnly) {
                Add(Severity::Error, entry, text, t.at,
                    std::string("attribute names are case-sensitive: write ") + caseOnly->name +
                        ", not " + t.text);
            } else if (rules.empty()) {
                Add(Severity::Error, entry, text, t.at,
                    std::string(owner) + " takes no attributes: " + t.text + " is never read");
            } else {
                // `near` is empty when no known name is close enough, and the message then makes
                // no suggestion.
                const std::string near = check::Nearest(t.text, known);
                Add(Severity::Error, entry, text, t.at,
                    "unknown attribute " + t.text + " of " + owner +
                        (near.empty() ? std::string() : "; did you mean " + near + "?"));
            }
            // An unknown word still counts for the scan, because the reader passes over it as
            // well.
            scanned.push_back(t.text);
            if (t.hasValue) scanned.push_back(t.value);
            continue;
        }
        if (!seen.insert(t.text).second) {
            Add(Severity::Warning, entry, text, t.at,
                "a second " + t.text + ": only the first one is read");
        } else if (std::find(scanned.begin(), scanned.end(), t.text) != scanned.end()) {
            // In "text=font font=2" the value of text is the word font, which the scan meets
            // before the real attribute.
            Add(Severity::Warning, entry, text, t.at,
                "an earlier value is also the word " + t.text +
                    ", and the reader takes that one for this attribute; rename the value or "
                    "put " +
                    t.text + " first");
        }
        // "x= y=5": the reader takes the next name as the value.
        bool valueIsName = false;
        if (t.hasValue && i + 1 < read.tokens.size()) {
            for (const AttributeRule& s : rules) {
                if (t.value == s.name) {
                    const char* after = t.valueAt + t.value.size();
                    while (*after == ' ') ++after;
                    // In "x= y=5" the value of x comes out as y, and the '=' behind it shows that
                    // y was meant as a name. In "x=y" nothing of the kind follows, so y is a
                    // proper value even if an attribute has that name.
                    valueIsName = *after == '=';
                }
            }
        }
        if (valueIsName) {
            Add(Severity::Error, entry, text, t.valueAt ? t.valueAt : t.at,
                t.text + "= has no value, so the reader takes the next word " + t.value +
                    " as its value");
        } else {
            // Reached only for a genuine value; otherwise the name of the next attribute would be
            // judged as a number or a colour.
            CheckValue(entry, text, t, rule->kind);
        }
        scanned.push_back(t.text);
        if (t.hasValue) scanned.push_back(t.value);
    }
}

// Queues the entry that an attribute names. The name comes from ReadAttribute, and the tokens only
// supply the position to report. An absent attribute is passed over in silence, so a caller that
// requires it has to say so itself.
void Checker::Refer(Use use, const char* tag, const char* attribute, const std::string& entry,
                    const char* text, const ReadTag& read, std::string faceName) {
    if (!ReadAttribute(tag, attribute, 0, AttributeKind::String, last_)) return;
    // Stays at the tag's start if no token matches, so a finding always has a place.
    const char* at = tag;
    for (const TagToken& t : read.tokens) {
        if (t.text == attribute && t.hasValue) {
            at = t.valueAt;
            break;
        }
    }
    if (last_.text[0] == 0) return;  // reported as an empty value
    Pending p = Make(use, last_.text, entry, text, at);
    p.faceName = std::move(faceName);
    Queue(std::move(p));
}

// Checks one tag in turn for its form, its command, its attributes, its use in a script and the
// entries it names. An unknown command ends the check early, because nothing is known of its
// attributes.
void Checker::LintCommand(const std::string& entry, const char* text, const char* tag,
                          bool inDocument, ScriptRole role) {
    const ReadTag read = check::ReadWholeTag(tag, true);
    const auto add = [&](Severity s, const char* at, std::string m) {
        Add(s, entry, text, at, std::move(m));
    };
    if (!read.closed) {
        add(Severity::Error, tag,
            inDocument ? "tag is not closed on its line: the text up to the next '>' is taken "
                         "into it"
                       : "tag is not closed: '>' is missing on its line");
    }
    if (read.openQuote) {
        // A single finding covers a quote problem, and the attribute check below is then skipped.
        add(Severity::Error, read.openQuote, "a quote is left open");
    } else if (read.quotedEquals) {
        add(Severity::Error, read.quotedEquals,
            "a value ends at '=' even inside quotes: the rest of it is read as more "
            "attributes");
    }
    const int32_t code = LookupCommand(tag);
    if (code == kNoCommand) {
        const std::string word = read.tokens.empty() ? std::string() : read.tokens[0].text;
        if (word.empty()) {
            add(Severity::Error, tag,
                inDocument ? "'<' starts a tag but no command follows; write the word without "
                             "'<'"
                           : "'<' starts a tag but no command follows");
            return;
        }
        std::vector<std::string> words;
        // Command codes run from 1 to kCommandCount inclusive.
        for (int32_t c = 1; c <= kCommandCount; ++c) words.emplace_back(check::CommandWord(c));
        std::string upper;
        // The known words are upper case, so the word is raised first and a suggestion does not
        // fail on letter case.
        for (char c : word) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string near = check::Nearest(upper, words);
        add(Severity::Error, read.tokens[0].at,
            "unknown command " + word +
                (near.empty() ? std::string() : "; did you mean " + near + "?"));
        return;
    }
    const std::string word = check::CommandWord(code);
    // Past an open quote the words are no longer what the author meant: one error is enough.
    if (!read.openQuote && !read.quotedEquals)
        LintAttributes(entry, text, read, check::CommandAttributes(code), word.c_str());

    const bool configuration = !inDocument && role == ScriptRole::Configuration;
    if (!inDocument) {
        // Read before InScript is called, since this flag decides whether music may start from a
        // script.
        const bool background = ReadAttribute(tag, "background", 0, AttributeKind::Flag, last_);
        const std::string what = InScript(code, role, background);
        if (!what.empty()) add(Severity::Warning, tag, what);
    }
    if (code == kBackground && !configuration) {
        add(Severity::Warning, tag,
            "BACKGROUND counts only in config.txt: the background is drawn once at start");
    }
    switch (code) {
        case kImage:
        case kBackground:
            Refer(Use::Picture, tag, "src", entry, text, read);
            break;
        case kButton: {
            Refer(Use::Picture, tag, "src", entry, text, read);
            // A missing q reads as 0, which stands for a button without an action.
            const int32_t q = ReadAttribute(tag, "q", 0, AttributeKind::Integer, last_);
            const int32_t buttonClass =
                ReadAttribute(tag, "class", 0, AttributeKind::Integer, last_);
            if (q != 0 && buttonClass != 1) {
                add(Severity::Warning, tag,
                    "q=" + std::to_string(q) +
                        " acts only with class=1; this button does nothing "
                        "when clicked");
            }
            const bool hasData =
                ReadAttribute(tag, "data", 0, AttributeKind::String, last_) && last_.text[0] != 0;
            // For the actions that need an entry, q decides how `data` is read: as a document, a
            // module, a stream or a scroller text.
            Use use = Use::Document;
            switch (q) {
                case kActionOpenDocument:
                    use = Use::Document;
                    break;
                case kActionPlayModule:
                    use = Use::Module;
                    break;
                case kActionPlayStream:
                    use = Use::Stream;
                    break;
                case kActionLoadScrollerText:
                    use = Use::ScrollText;
                    break;
                case kActionExit:
                    ++exitButtons_;
                    return;
                default:
                    if (q < 0 || q > kActionLoadScrollerText) {
                        add(Severity::Error, tag,
                            "q=" + std::to_string(q) + " is no action: 1 to 11");
                    }
                    return;
            }
            if (!hasData) {
                // Refer would pass over a missing name in silence, so this is reported here.
                add(Severity::Error, tag,
                    "q=" + std::to_string(q) + " needs data=, the entry it acts on");
                return;
            }
            Refer(use, tag, "data", entry, text, read);
            break;
        }
        case kAddFont: {
            if (ReadAttribute(tag, "name", 0, AttributeKind::String, last_) == 0) {
                add(Severity::Error, tag,
                    "ADDFONT needs name=, the font's family; without it no font is added");
                break;
            }
            // Copied at once, because last_ is handed to the reads that follow.
            const std::string face = last_.text;
            if (ReadAttribute(tag, "size", 0, AttributeKind::Integer, last_) == 0) {
                add(Severity::Warning, tag, "ADDFONT without size: the font slot stays free");
            }
            // The family goes along with the file, so that Process can check that the file holds
            // it.
            Refer(Use::FontFile, tag, "file", entry, text, read, face);
            break;
        }
        case kPlayMp3:
            Refer(Use::Stream, tag, "name", entry, text, read);
            break;
        case kPlayMod:
            Refer(Use::Module, tag, "name", entry, text, read);
            break;
        case kPlayAhx:
            Refer(Use::Ahx, tag, "name", entry, text, read);
            break;
        case kScroll:
            Refer(Use::ScrollText, tag, "text", entry, text, read);
            break;
        case kJumpy:
            Refer(Use::JumpyText, tag, "text", entry, text, read);
            // A JUMPY without text stops the ticker: nothing to space out.
            if (ReadAttribute(tag, "text", 0, AttributeKind::String, last_) &&
                ReadAttribute(tag, "charwidth", 0, AttributeKind::Integer, last_) == 0) {
                // Kept for the page walk, with font 0 when the tag names none.
                jumpyWidths_.push_back(
                    {entry, text, tag,
                     ReadAttribute(tag, "font", 0, AttributeKind::Integer, last_)});
            }
            break;
        case kSetEngine: {
            const auto flag = [&](const char* name) {
                return ReadAttribute(tag, name, 0, AttributeKind::Flag, last_) != 0;
            };
            // Never cleared again: one SETENGINE with text anywhere is enough for the countdown
            // note in Run.
            if (flag("text")) textEngine_ = true;
            if (flag("jumpy") && !flag("text")) {
                add(Severity::Warning, tag,
                    "jumpy without text: nothing restores the background under the ticker, so "
                    "its moving letters smear across the screen; add text");
            }
            // The flag holds what the latest SLIDESHOW said, so only one met before this tag can
            // count.
            if (flag("slideshow") && !flag("text") && !slidesFillTheirBox_) {
                add(Severity::Warning, tag,
                    "slideshow without text: nothing restores the background under the slides, "
                    "so a slide that fades out stays; add text, or deletebackground to the "
                    "SLIDESHOW");
            }
            break;
        }
        case kTime:
            countdownPlaced_ = true;
            break;
        case kSlideshow:
            slidesFillTheirBox_ =
                ReadAttribute(tag, "deletebackground", 0, AttributeKind::Flag, last_) != 0;
            Refer(Use::SlideList, tag, "text", entry, text, read);
            // With fit, larger slides are scaled into the box: nothing to warn of.
            if (!ReadAttribute(tag, "fit", 0, AttributeKind::Flag, last_) && !queue_.empty() &&
                queue_.back().at >= tag && queue_.back().at < read.end) {
                // The list was queued just above. Its position inside this tag proves that the
                // last item is that list and not an older reference, as it would be if text= were
                // absent.
                queue_.back().boxWidth =
                    ReadAttribute(tag, "sizex", 0, AttributeKind::Integer, last_);
                queue_.back().boxHeight =
                    ReadAttribute(tag, "sizey", 0, AttributeKind::Integer, last_);
            }
            break;
        case kScript: {
            if (!ReadAttribute(tag, "text", 0, AttributeKind::String, last_)) break;
            for (const TagToken& t : read.tokens) {
                if (t.text == "text" && t.hasValue) {
                    Pending p = Make(Use::Script, last_.text, entry, text, t.valueAt);
                    p.role = ScriptRole::Timed;
                    Queue(std::move(p));
                    break;
                }
            }
            break;
        }
        default:
            break;
    }
    // Status texts are measured against the strip once the configuration has set it.
    if (code == kArticle || code == kButton || code == kImage) {
        if (ReadAttribute(tag, "status", 0, AttributeKind::String, last_) && last_.text[0] != 0) {
            for (const TagToken& t : read.tokens) {
                if (t.text == "status" && t.hasValue) {
                    // The text is copied, while its position still points into the loaded entry.
                    statusTexts_.push_back({entry, text, t.valueAt, last_.text});
                    break;
                }
            }
        }
    }
}

// Drives the whole check. The order matters: references are followed until none is left, then the
// collected facts are judged, the pages walked and unused entries noted, and only then are the
// findings sorted.
CheckReport Checker::Run() {
    // Processes an entry that no tag has to name. A null `missing` makes it optional, as with
    // end.txt.
    const auto fixed = [&](const char* name, Use use, ScriptRole role, const char* missing) {
        if (!byLookup_.count(name)) {
            if (missing) Add(Severity::Error, name, nullptr, nullptr, missing);
            return;
        }
        Pending p = Make(use, name, name, nullptr, nullptr);
        p.role = role;
        Process(p);
    };
    fixed("config.txt", Use::Script, ScriptRole::Configuration,
          "missing: without config.txt nothing sets up the page, the fonts or the effects, and "
          "the presentation shows nothing");
    // Processed before the queue is drained, so kel.txt becomes the first document even if the
    // configuration refers to others.
    fixed("kel.txt", Use::Document, ScriptRole::Timed,
          "missing: kel.txt is the first document; without it there is no page to show");
    while (!queue_.empty()) {
        // Taken out of the queue before it is processed, because Process appends to the same
        // queue.
        const Pending p = std::move(queue_.front());
        queue_.pop_front();
        Process(p);
    }
    // Comes after the rest, so that end.txt and what only it names rank behind the presentation
    // proper.
    fixed("end.txt", Use::Script, ScriptRole::Exit, nullptr);
    while (!queue_.empty()) {
        const Pending p = std::move(queue_.front());
        queue_.pop_front();
        Process(p);
    }

    // Can be judged only now, since any text may hold the SETENGINE or the TIME that settles it.
    if (textEngine_ && !countdownPlaced_) {
        Add(Severity::Note, "config.txt", nullptr, nullptr,
            "no TIME command: the countdown is drawn as \"End ...\" in black at the window's "
            "top-left corner; <TIME x=1000 y=10 color=FFFFFF at=2027-08-20T18:00:00+02:00> "
            "places it and counts to that moment, <TIME x=-1000 y=-1000> hides it");
    }
    std::vector<DocumentPages> pages;
    // The walk needs the complete lists of documents, status texts and jumpy fonts, so it must
    // come after both drains of the queue.
    PageWalk walk{source_, documents_, statusTexts_, &pages};
    walk.jumpyWidths = &jumpyWidths_;
    walk.systemFonts = &options_.systemFonts;
    walk.pictureCache = options_.pictures;
    for (Finding& f : WalkPages(walk)) {
        // Findings from the walk do not pass through Add, so their entries are ranked here.
        Order(f.entry);
        findings_.push_back(std::move(f));
    }

    for (const std::string& name : names_) {
        const std::optional<std::string> lookup = LookupName(name);
        // A name with no lookup form can never be reached, so it is always noted.
        if (lookup && reached_.count(*lookup)) continue;
        if (lookup && *lookup == "end.txt") continue;
        Add(Severity::Note, name, nullptr, nullptr, "nothing in the presentation uses this entry");
    }

    CheckReport report;
    std::vector<size_t> index(findings_.size());
    // Positions are sorted instead of the findings themselves, so that findings_ and ranks keep
    // matching indices.
    for (size_t i = 0; i < index.size(); ++i) index[i] = i;
    // Each finding's entry ranked once, not at every comparison.
    std::vector<int64_t> ranks(findings_.size());
    for (size_t i = 0; i < ranks.size(); ++i) {
        const auto found = order_.find(findings_[i].entry);
        // An entry without a rank sorts behind the ranked ones.
        ranks[i] = found == order_.end() ? static_cast<int64_t>(order_.size()) : found->second;
    }
    // Notes go last; errors and warnings stay mixed, ordered by entry, line and column. The sort
    // is stable, so findings at the same place keep the order in which they were made.
    std::stable_sort(index.begin(), index.end(), [&](size_t a, size_t b) {
        const Finding& x = findings_[a];
        const Finding& y = findings_[b];
        if ((x.severity == Severity::Note) != (y.severity == Severity::Note))
            return y.severity == Severity::Note;
        if (ranks[a] != ranks[b]) return ranks[a] < ranks[b];
        if (x.line != y.line) return x.line < y.line;
        return x.column < y.column;
    });
    for (size_t i : index) {
        Finding& f = findings_[i];
        if (f.severity == Severity::Error) ++report.errors;
        if (f.severity == Severity::Warning) ++report.warnings;
        if (f.severity == Severity::Note) ++report.notes;
        // Each position occurs once in `index`, so no finding is moved twice.
        report.findings.push_back(std::move(f));
    }
    report.entriesRead = static_cast<int32_t>(reached_.size());
    report.pages = std::move(pages);
    return report;
}

}  // namespace

// Runs a fresh Checker over the entries. `names` should list what `source` can load, since
// references are resolved against the names alone.
CheckReport CheckPresentation(EntrySource& source, const std::vector<std::string>& names,
                              const CheckOptions& options) {
    Checker checker(source, names, options);
    CheckReport report = checker.Run();
    // The cache is optional. It is pruned only after the run, which is when the pictures have been
    // looked up in it.
    if (options.pictures) PrunePictureCache(*options.pictures);
    return report;
}

// Lists the files below a folder under the names they would have as entries. An error ends the
// walk without a message, so an unreadable folder gives an empty or partial list.
std::vector<std::string> FolderEntryNames(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    const fs::path root = PathFromUtf8(folder);
    fs::recursive_directory_iterator it(root, ec);
    for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::error_code ignored;
        if (LeftOutOfDataFile(Utf8FromPath(it->path().filename()))) {
            // A folder that is left out takes its contents with it; without this call the iterator
            // would still descend into it.
            if (it->is_directory(ignored)) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file(ignored)) continue;
        // Names are relative to the root and use '/' on every system.
        names.push_back(GenericUtf8FromPath(it->path().lexically_relative(root)));
    }
    // The file system returns names in no fixed order. Sorting makes the report repeatable and
    // settles which of two clashing names comes first.
    std::sort(names.begin(), names.end());
    return names;
}

// Keeps the order of the archive's directory.
std::vector<std::string> ArchiveEntryNames(const Archive& archive) {
    std::vector<std::string> names;
    for (const ArchiveEntry& entry : archive.directory) {
        // A name ends at its first zero byte or, when it has none, at the end of the field.
        const auto end = std::find(entry.name.begin(), entry.name.end(), '\0');
        names.emplace_back(entry.name.begin(), end);
    }
    return names;
}

// Gives a line such as "kel.txt:12:5: error: ...".
std::string FormatFinding(const Finding& f) {
    const char* kind = f.severity == Severity::Error     ? "error"
                       : f.severity == Severity::Warning ? "warning"
                                                         : "note";
    std::string place = f.entry.empty() ? std::string("presentation") : f.entry;
    if (f.line > 0) place += ":" + std::to_string(f.line) + ":" + std::to_string(f.column);
    // Names come from the folder or the data file: a newline in one must not make a line
    // of its own that reads like another finding.
    return PrintableName(place + ": " + kind + ": " + f.message);
}

// Two warnings and a note over 14 entries read "0 errors, 2 warnings, 1 note in 14 entries". Notes
// are added after either form, so a presentation with notes alone still begins with "no errors or
// warnings".
std::string SummaryLine(const CheckReport& r) {
    const auto count = [](int32_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string line;
    if (r.errors == 0 && r.warnings == 0) {
        line = "no errors or warnings";
    } else {
        line = count(r.errors, "error", "errors") + ", " + count(r.warnings, "warning", "warnings");
    }
    if (r.notes > 0) line += ", " + count(r.notes, "note", "notes");
    return line + " in " + count(r.entriesRead, "entry", "entries");
}

}  // namespace kel
