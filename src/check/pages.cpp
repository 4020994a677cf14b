/*
 * Plays a presentation's configuration, then lays its documents out page by page in an engine
 * without a platform, and gathers what goes past the player's limits. WalkPages runs config.txt,
 * builds the surfaces, measures captions, status texts and jumpy letters in the fonts this leaves,
 * and then drives the layout through kWalkServices. Those callbacks get a plain Engine and cast it
 * back to WalkEngine, where the findings, the line index and the sets of things already named live
 * for the whole walk. Around a command the order is fixed: the refusal count is taken, CheckLimits
 * looks, RunCommand acts, NoteRefusal compares.
 */
#include "check/pages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "archive/archive.h"
#include "engine/engine.h"
#include "frame/compose.h"
#include "frame/layout.h"
#include "gfx/text.h"
#include "platform/system.h"
#include "render/image.h"
#include "render/style.h"
#include "script/document.h"
#include "script/script.h"
#include "tag/tag.h"

namespace kel {
namespace {

// The engine of the walk, with the findings its layout callbacks add.
struct WalkEngine : Engine {
    explicit WalkEngine(EntrySource* source) : Engine(nullptr, source) {}
    std::vector<Finding> findings;
    // FindingAt takes this as the entry's name inside the callbacks, so it must be set before a
    // text's tags are run or its words measured.
    std::string entry;  // the document being laid out
    int32_t fontsDropped = 0;
    // Each overflow is named where it first happens: per page, and per resource table.
    std::set<std::pair<std::string, int32_t>> placementsNamed;
    std::set<const ResourceTable*> tablesNamed;
    // Keyed by font as well as letter: a letter missing from two fonts gives two findings, its
    // repeats in one font a single one.
    std::set<std::pair<const Font*, char32_t>> lettersNamed;
    LineIndex lines;
    std::set<const char*> sizesNamed;  // IMAGE tags named for their size
};

// The configuration loop and RunTag both leave these commands out before any limit is checked or
// command run.
bool StartsMusic(int32_t code) {
    return code == kPlayMp3 || code == kPlayMod || code == kPlayAhx;
}

// A cell height of 0 marks a slot as free.
bool FontSlotFree(const Engine& engine) {
    for (const FontSlot& slot : engine.fonts.slots) {
        if (slot.cellHeight == 0) return true;
    }
    return false;
}

// Whether the picture `name` loads, as IMAGE and BUTTON would have it (shared with the
// tables that already hold it, so it is decoded once).
bool PictureLoads(Engine& engine, const char* name) {
    return SharedPictureOf(engine, name) != nullptr;
}

// The limits a tag would pass if it ran now; `text` is the entry's text.
void CheckLimits(WalkEngine& e, const char* text, const char* tag, ResourceTable& resources) {
    // Everything below compares counters as they stand before the tag runs, so this must come
    // ahead of RunCommand. With 63 buttons made, a check after BUTTON had run would read 64 and
    // report a button that was in fact made.
    const int32_t code = LookupCommand(tag);
    const auto add = [&](Severity s, std::string m) {
        e.findings.push_back(FindingAt(e.lines, s, e.entry, text, tag, std::move(m)));
    };
    LastString& last = e.lastString;
    if (code == kButton && e.buttonCount >= kButtonLimit) {
        add(Severity::Error, "button " + std::to_string(e.buttonCount + 1) +
                                 ": the player holds 64, global and page buttons together; this "
                                 "one is never made");
    }
    if (code == kAddFont && ReadAttribute(tag, "name", 0, AttributeKind::String, last) &&
        !FontSlotFree(e)) {
        // The count goes up before the sum: with 16 slots full, the first font dropped is named
        // font 17 and the next 18.
        add(Severity::Error, "font " + std::to_string(++e.fontsDropped + kFontSlotCount) +
                                 ": the player holds 16 (font 0 is Tahoma); this ADDFONT is "
                                 "dropped");
    }
    Document* document = CurrentDocument(e);
    // The configuration runs with no current document, so its IMAGE tags get neither the size nor
    // the placement checks.
    if (code == kImage && document && !document->laidOut &&
        ReadAttribute(tag, "src", 0, AttributeKind::String, last)) {
        // Copied out because the status attribute is read below with the same `last`, while the
        // messages still need the picture's name.
        const std::string src = last.text;
        int32_t w = 0;
        int32_t h = 0;
        const bool loaded = GetImageSize(e, src, w, h, &resources);
        // The tag's address is the key, so two IMAGE tags in one text showing the same picture are
        // both judged. The insert comes second, so a picture that did not load leaves no mark.
        if (loaded && e.sizesNamed.insert(tag).second) {
            // Drawn whole where it stands, as the page has it; say what that covers.
            const PageEntry* style = RunningStyle(e);
            // A style whose columns are still 0, as in a fresh PageEntry, counts as one column.
            const int32_t columns = style && style->columns > 0 ? style->columns : 1;
            const int32_t column = ColumnWidth(e.pageArea.page.right, columns);
            const std::string size = std::to_string(w) + " x " + std::to_string(h);
            // Width is judged first and height only when the width fits, so a tag gets at most one
            // size finding. In a column of 300 pixels a picture 301 wide is named and one 300 wide
            // is not.
            if (w > column) {
                add(Severity::Warning,
                    src + " is " + size + " and the " + (columns > 1 ? "column " : "page ") +
                        std::to_string(column) + " wide: drawn whole, it reaches " +
                        (columns > 1 ? "over the next column"
                                     : "past the page's edge, where it is cut"));
            } else if (h > e.pageArea.page.bottom) {
                add(Severity::Warning, src + " is " + size + " and the page " +
                                           std::to_string(e.pageArea.page.bottom) +
                                           " high: its bottom is cut");
            }
        }
        if (loaded) {
            // A picture with a status text takes a button for its hotspot, so it is held against
            // the same count as BUTTON.
            if (ReadAttribute(tag, "status", 0, AttributeKind::Flag, last) &&
                e.buttonCount >= kButtonLimit) {
                add(Severity::Error,
                    "no button left for this picture's status hotspot: the player holds 64");
            }
            // imageCount holds the placements made before this one: at 16 this is picture 17. The
            // key is entry and page, so further pictures on the same page add nothing while
            // another page is named afresh.
            if (document->imageCount >= kImagePlacementLimit &&
                e.placementsNamed.insert({e.entry, document->page}).second) {
                add(Severity::Warning,
                    "picture " + std::to_string(document->imageCount + 1) +
                        " placed on this page: the text flows around 16 at most and runs over "
                        "this one");
            }
        }
    }
    // The tests run in this order on purpose. A table fills without gaps, so a handle in its last
    // slot means all 100 are taken, and a picture already in a slot needs no new one. The picture
    // is loaded only after that, and the table is marked last, so a picture that fails to load
    // does not use up the table's one warning.
    if ((code == kImage || code == kButton) &&
        ReadAttribute(tag, "src", 0, AttributeKind::String, last) && last.text[0] != 0 &&
        !FindResourceSlot(resources, last.text) && resources.back().handle &&
        PictureLoads(e, last.text) && e.tablesNamed.insert(&resources).second) {
        add(Severity::Warning,
            "more than 100 pictures for one document: the player records 100 and decodes this "
            "one again every time it is drawn");
    }
}

// A picture the tag met past the pictures' budget, named where it is first refused.
void NoteRefusal(WalkEngine& e, const char* text, const char* tag, uint64_t refusalsBefore) {
    // The caller takes the count before CheckLimits and not just before RunCommand, since
    // CheckLimits loads pictures too and may be the one that meets the refusal.
    if (e.pictures.refusals == refusalsBefore) return;
    std::string src = "the picture";
    if (ReadAttribute(tag, "src", 0, AttributeKind::String, e.lastString)) src = e.lastString.text;
    e.findings.push_back(FindingAt(e.lines, Severity::Error, e.entry, text, tag,
                                   src + " is " + e.pictures.lastRefusal));
}

// The layout's measuring, which also names each letter the page's font cannot draw.
WordSize Measure(Engine& engine, const char* text, int32_t length) {
    // The cast holds because these callbacks are reached through kWalkServices, which WalkPages
    // hands to LayoutPage together with its WalkEngine.
    auto& e = static_cast<WalkEngine&>(engine);
    Document* document = CurrentDocument(e);
    const TextEncoding encoding = document ? document->encoding : TextEncoding::Windows1252;
    const Font* font = CurrentFont(e.pageSurface);
    if (document && font && length > 0) {
        for (int32_t i = 0; i < length;) {
            const Letter letter = DecodeLetter(text + i, static_cast<size_t>(length - i), encoding);
            if (letter.codePoint != kNoCodePoint && !DrawsNothing(letter.codePoint) &&
                !FontHasLetter(*font, letter.codePoint) &&
                e.lettersNamed.insert({font, letter.codePoint}).second) {
                char hex[16];
                std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(letter.codePoint));
                e.findings.push_back(
                    FindingAt(e.lines, Severity::Warning, e.entry, TextOf(document->text), text + i,
                              "the font " + FontFamilyName(*font) + " has no letter " +
                                  std::string(text + i, static_cast<size_t>(letter.length)) + " (" +
                                  hex + "): it shows as a gap"));
            }
            // At least one byte is passed even if a letter reports no length, or the loop would
            // not end.
            i += std::max<int32_t>(letter.length, 1);
        }
    }
    // The layout gets the plain measure whether or not letters were named, so the findings do not
    // change where words fall.
    const TextExtent extent = MeasureText(e.pageSurface, text, length, encoding);
    return {extent.width, extent.height};
}

void DrawNothing(Engine&, int32_t, int32_t, const char*, int32_t) {}

void SelectPageFont(Engine& engine, int32_t number, StyleRecord record) {
    SelectStyleFont(engine, engine.pageSurface, number, record);
}

void RunTag(Engine& engine, const char* tag, int32_t wordsPlaced, int32_t& pendingLength) {
    auto& e = static_cast<WalkEngine&>(engine);
    Document* document = CurrentDocument(e);
    if (!document) return;
    // Music is no part of a page's layout; the checks read it from its bytes instead.
    if (StartsMusic(LookupCommand(tag))) return;
    // Taken ahead of CheckLimits so that a picture refused there is counted as well.
    const uint64_t refusals = e.pictures.refusals;
    if (!document->laidOut) CheckLimits(e, TextOf(document->text), tag, *document->resources);
    RunCommand(e, tag, true, e.wordBuffer.data(), wordsPlaced, &pendingLength,
               *document->resources);
    NoteRefusal(e, TextOf(document->text), tag, refusals);
}

// Filled by position, so the order must follow the fields of LayoutServices.
constexpr LayoutServices kWalkServices{Measure, DrawNothing, SelectPageFont, RunTag};

}  // namespace

void LineIndex::Place(const char* text, const char* at, int32_t& line, int32_t& column) {
    Lines& lines = texts_[text];
    if (lines.starts.empty()) {
        lines.starts.push_back(text);
        lines.scanned = text;
    }
    // Scanned only as far as asked: a text is read once, in pieces, whatever the order.
    while (!lines.ended && lines.scanned < at) {
        const char c = *lines.scanned++;
        if (c == 0) {
            lines.ended = true;
        } else if (c == '\n') {
            lines.starts.push_back(lines.scanned);
        }
    }
    // The scan only moves forward, so the starts are in ascending order, as upper_bound needs.
    // Starts beyond `at`, left by an earlier question further on, are passed over by the search.
    const auto after = std::upper_bound(lines.starts.begin(), lines.starts.end(), at);
    if (after == lines.starts.begin()) {  // before the text: no place in it
        line = 1;
        column = static_cast<int32_t>(at - text) + 1;
        return;
    }
    line = static_cast<int32_t>(after - lines.starts.begin());
    column = static_cast<int32_t>(at - after[-1]) + 1;
}

Finding FindingAt(LineIndex& lines, Severity severity, const std::string& entry, const char* text,
                  const char* at, std::string message) {
    Finding f;
    f.entry = entry;
    f.severity = severity;
    f.message = std::move(message);
    // Without a text or a place, line and column stay 0, which marks a finding about the whole
    // entry.
    if (text && at) lines.Place(text, at, f.line, f.column);
    return f;
}

Finding FindingAt(Severity severity, const std::string& entry, const char* text, const char* at,
                  std::string message) {
    // An index for one question: the text is scanned from its start on each call, and no address
    // is remembered that would need a Forget.
    LineIndex lines;
    return FindingAt(lines, severity, entry, text, at, std::move(message));
}

// The texts that statusTexts and jumpyWidths point into must stay alive until this returns, as
// their places are worked out here.
std::vector<Finding> WalkPages(const PageWalk& walk) {
    // The engine's tables are fixed-size members, so it is made on the heap to keep them off the
    // stack.
    auto engine = std::make_unique<WalkEngine>(&walk.source);
    WalkEngine& e = *engine;
    // Budget, picture cache and fonts are set before config.txt is run, because its commands may
    // already load pictures and add fonts.
    e.pictures.budget = walk.pictureBudget;
    e.pictureCache = walk.pictureCache;
    if (walk.systemFonts && *walk.systemFonts) UseSystemFonts(e.fonts, (*walk.systemFonts)());
    // Faces the system lacks, with what their text is drawn in instead.
    std::map<std::string, std::string> substitutes;
    // Also set ahead of the configuration, so that a substitute reported while its commands run is
    // not missed. emplace keeps the first substitute given for a face.
    SetFontSubstituteHandler(e.fonts,
                             [&substitutes](std::string_view face, std::string_view drawnWith) {
                                 substitutes.emplace(std::string(face), std::string(drawnWith));
                             });
    e.configText = LoadText(e, "config.txt");
    if (e.configText) {
        e.entry = "config.txt";
        const char* text = TextOf(e.configText);
        for (const char* line = text; *line; line = SkipLine(line)) {
            // A command counts here only when '<' is the very first byte of its line; other lines
            // are passed over.
            if (*line != '<' || StartsMusic(LookupCommand(line))) continue;
            const uint64_t refusals = e.pictures.refusals;
            CheckLimits(e, text, line, *e.globalResources);
            RunCommand(e, line, *e.globalResources);
            NoteRefusal(e, text, line, refusals);
        }
    }
    BuildSurfaces(e);
    // The buttons made so far are the global ones. Each document below starts again from this
    // count, so the page buttons of one do not use up the limit for the next.
    e.firstPageButton = e.buttonCount;

    // A global caption is drawn in its slot's face: named where the first caption needs it.
    std::set<std::string> facesNamed;
    for (int32_t i = 0; i < e.firstPageButton; ++i) {
        const Button& button = e.buttons[i];
        // The range test also guards the index into the font slots below.
        if (!button.text[0] || !button.tag || button.font < 0 || button.font >= kFontSlotCount) {
            continue;
        }
        // Selected before `substitutes` is looked at, so a substitute reported during the
        // selection is already there.
        SelectStyleFont(e, e.backgroundSurface, button.font, StyleRecord::SurfaceOnly);
        const std::string face = e.fonts.slots[button.font].faceName;
        std::string message;
        if (!CurrentFont(e.backgroundSurface)) {
            message = "the caption's font \"" + face +
                      "\" cannot be found here, nor any other: the caption is not drawn";
        } else if (const auto found = substitutes.find(face); found != substitutes.end()) {
            message = "the caption's font \"" + face +
                      "\" is not installed here: it is drawn in \"" + found->second + "\" instead";
        }
        // A face is put in the set only when there is something to say, so a caption without a
        // message does not silence a later one.
        if (message.empty() || !facesNamed.insert(face).second) continue;
        e.findings.push_back(FindingAt(e.lines, Severity::Warning, "config.txt",
                                       TextOf(e.configText), button.tag, message));
    }

    const StatusArea& area = e.statusArea;
    // Without a strip of some size there is nothing to measure the texts against.
    if (area.width > 0 && area.height > 0) {
        SelectStyleFont(e, e.statusSurface, area.font, StyleRecord::SurfaceOnly);
        for (const StatusTextUse& use : walk.statusTexts) {
            const int32_t width = MeasureTextWidth(e.statusSurface, use.status);
            // A text exactly as wide as the strip fits and is not named.
            if (width > area.width) {
                e.findings.push_back(FindingAt(e.lines, Severity::Warning, use.entry, use.text,
                                               use.at,
                                               "this status text is " + std::to_string(width) +
                                                   " pixels wide and the status strip " +
                                                   std::to_string(area.width) + ": it is cut"));
            }
        }
    }

    // A list that outlives the loop, so that a null jumpyWidths simply gives no rounds and the
    // caller's list is not copied.
    static const std::vector<JumpyFontUse> kNone;
    for (const JumpyFontUse& use : walk.jumpyWidths ? *walk.jumpyWidths : kNone) {
        SelectStyleFont(e, e.pageSurface, use.font, StyleRecord::SurfaceOnly);
        const Font* font = CurrentFont(e.pageSurface);
        if (!font) continue;
        constexpr std::string_view kLetters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
        // 52 letters are measured and half of that is added to round to the nearest pixel: a width
        // of 500 gives 526 / 52 = 10, where plain division would give 9.
        const int32_t average = (MeasureTextWidth(e.pageSurface, kLetters) + 26) / 52;
        e.findings.push_back(FindingAt(
            Severity::Warning, use.entry, use.text, use.at,
            "JUMPY without charwidth: every letter starts from the same place and they pile "
            "up; try charwidth=" +
                std::to_string(std::max(average, 1)) + ", the average letter width of " +
                FontFamilyName(*font) + " here"));
    }

    for (const std::string& name : walk.documents) {
        // The previous document is let go and its page buttons dropped before the next one opens,
        // so each document is checked on its own above the global buttons.
        PopAllDocuments(e);
        e.buttonCount = e.firstPageButton;
        // A document that does not open is passed over without a finding from this loop.
        if (!OpenDocument(e, name.c_str(), 0)) continue;
        Document* d = CurrentDocument(e);
        e.entry = name;
        const char* text = TextOf(d->text);
        for (;;) {
            // Cleared before every page because RunTag and CheckLimits look at a tag's limits only
            // while the page counts as not yet laid out.
            d->laidOut = 0;
            LayoutPage(e, false, kWalkServices);
            const PageEntry& after = d->pages[kPageEntryCount - 1];
            // With 64 entries, laying out index 62, which is page 63, records where the text goes
            // on in entry 63. A start there means text is left over, and the walk stops.
            if (d->page == kPageEntryCount - 2 && after.start) {
                // Blanks and line feeds are skipped so that the finding points at the first lost
                // byte a reader would have seen.
                const char* lost = after.start;
                while (*lost && static_cast<unsigned char>(*lost) <= ' ') ++lost;
                e.findings.push_back(FindingAt(
                    e.lines, Severity::Error, name, text, lost,
                    "the text goes on past page " + std::to_string(kPageEntryCount - 1) +
                        ", the last a reader can turn to: from here on it is never shown"));
                break;
            }
            if (!NextPage(e)) break;
        }
        if (walk.pages) {
            DocumentPages& pages = walk.pages->emplace_back();
            pages.entry = name;
            for (const PageEntry& page : d->pages) {
                if (!page.start) break;
                pages.starts.push_back(
                    FindingAt(e.lines, Severity::Note, name, text, page.start, ""));
            }
        }
        e.lines.Forget(text);  // its buffer goes with the document
    }
    // The documents go first and the global pictures after them, once no page is left to lay out.
    PopAllDocuments(e);
    ReleaseResources(*e.globalResources);
    // The findings are a member of the engine and not a local variable, so without the explicit
    // move they would be copied.
    return std::move(e.findings);
}

}  // namespace kel
