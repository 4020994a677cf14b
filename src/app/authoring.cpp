/*
 * Runs the presentation check for an author, reports the result on stderr and in a box over the
 * frame, and saves or restores a reading position. StartAuthoring hooks its handlers into the
 * engine and fills engine.overlay; DrawOverlay then paints that state through engine.overFrame
 * until OverlayTakesKey marks it dismissed. PlaceOf and StartPlace both produce a ReadingPlace, a
 * bottom-to-top list of documents and pages, which GoToPlace replays on an engine whose first
 * document is already open.
 */
#include "app/authoring.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "archive/archive.h"
#include "archive/names.h"
#include "check/check.h"
#include "engine/engine.h"
#include "frame/layout.h"
#include "gfx/surface.h"
#include "gfx/text.h"
#include "platform/system.h"
#include "render/style.h"
#include "script/document.h"

namespace kel {
namespace {

constexpr int32_t kOverlayFindings = 4;  // lines of findings under the counts
constexpr int32_t kOverlayMargin = 8;
constexpr int32_t kOverlayLineHeight = 22;
constexpr uint32_t kOverlayBackground = 0xFF3A0A0Au;
constexpr uint32_t kOverlayText = 0xFFE0C0;

// Each entry name is reported once per engine, so a later failure of the same entry stays silent
// even when its reason differs.
void NameLoadFailure(Engine& engine, std::string_view entry, std::string_view why) {
    const std::string name(entry);
    auto& named = engine.loadFailuresNamed;
    if (std::find(named.begin(), named.end(), name) != named.end()) return;
    named.push_back(name);
    std::fprintf(stderr, "kel: %s cannot be loaded: %s\n", PrintableName(name).c_str(),
                 PrintableName(why).c_str());
}

// The longest start of `line` that fits `width` in the surface's font.
size_t FittingLength(const Surface& surface, const std::string& line, int32_t width) {
    size_t length = line.size();
    while (
        length > 0 &&
        MeasureText(surface, line.data(), static_cast<int32_t>(length), TextEncoding::Utf8).width >
            width)
        --length;
    // The loop drops single bytes and may stop inside a UTF-8 letter, so the length goes through
    // WholeLetters before it is used.
    return WholeLetters(line.data(), length, TextEncoding::Utf8);
}

void DrawOverlay(Engine& engine, Surface& frame) {
    const AuthoringOverlay& overlay = engine.overlay;
    if (overlay.dismissed || overlay.lines.empty()) return;
    const int32_t width = kClientWidth - 2 * kOverlayMargin;
    // With the summary and four findings there are five lines, so the box is 5 * 22 + 8 = 118
    // high; the 8 leaves 4 above the first line.
    const int32_t height = static_cast<int32_t>(overlay.lines.size()) * kOverlayLineHeight + 8;
    // At the window's foot, where a page rarely is.
    const int32_t top = kClientHeight - kOverlayMargin - height;
    FillRect(frame, kOverlayMargin, top, width, height, kOverlayBackground);
    // The frame's own font and colours are the presentation's: they come back afterwards.
    const FontSelection font = frame.font;
    const uint32_t colour = frame.textColour;
    const TextAlign align = frame.textAlign;
    SelectStyleFont(engine, frame, 0, StyleRecord::SurfaceOnly);
    SetTextColour(frame, kOverlayText);
    SetTextAlign(frame, TextAlign::Top);
    // Measured once: the lines and the font stay as they are while the overlay shows.
    std::vector<size_t>& shown = engine.overlay.shown;
    // Only the count reveals stale lengths. Code that swaps lines for as many others must also
    // clear shown, as StartAuthoring does by assigning a fresh overlay. The 16 is 8 of padding on
    // each side.
    if (shown.size() != overlay.lines.size()) {
        shown.clear();
        for (const std::string& line : overlay.lines)
            shown.push_back(FittingLength(frame, line, width - 16));
    }
    int32_t y = top + 4;
    for (size_t i = 0; i < overlay.lines.size(); ++i) {
        TextOut(frame, kOverlayMargin + 8, y, overlay.lines[i].data(),
                static_cast<int32_t>(shown[i]), TextEncoding::Utf8);
        y += kOverlayLineHeight;
    }
    frame.font = font;
    frame.textColour = colour;
    frame.textAlign = align;
}

// Turns the current document to `page`, laying out the pages before it to find it.
void TurnTo(Engine& engine, int32_t page) {
    // Pages count from 0 and the walk only goes forward: a document already at or past the page is
    // just restarted. When NextPage refuses, the walk ends there, so a page number that is too
    // large cannot loop forever.
    Document* document = CurrentDocument(engine);
    while (document && document->page < page) {
        if (!document->laidOut) LayoutPage(engine, false);
        if (!NextPage(engine)) break;
    }
    RestartPage(engine);
}

}  // namespace

void StartAuthoring(Engine& engine, EntrySource& source, const std::string& folder) {
    engine.loadFailure = NameLoadFailure;
    // A face the system lacks still draws, in another family: the author hears of it once.
    SetFontSubstituteHandler(
        engine.fonts, [named = std::vector<std::string>()](std::string_view face,
                                                           std::string_view drawnWith) mutable {
            // The list lives in the closure, which is why the lambda is mutable: it carries the
            // faces already named from one call to the next.
            const std::string name(face);
            if (std::find(named.begin(), named.end(), name) != named.end()) return;
            named.push_back(name);
            std::fprintf(stderr,
                         "kel: the font \"%s\" is not installed; its text is drawn in \"%.*s\"\n",
                         name.c_str(), static_cast<int>(drawnWith.size()), drawnWith.data());
        });
    engine.overFrame = DrawOverlay;
    const CheckReport report = CheckPresentation(source, FolderEntryNames(folder));
    std::string text;
    for (const Finding& f : report.findings) text += FormatFinding(f) + "\n";
    const std::string summary = "kel: check: " + SummaryLine(report);
    std::fprintf(stderr, "%s%s\n", text.c_str(), summary.c_str());
    engine.overlay = AuthoringOverlay{};
    // Notes alone have already gone to stderr but raise no box; empty lines are what keep
    // DrawOverlay and OverlayTakesKey idle.
    if (report.errors + report.warnings == 0) return;
    engine.overlay.lines.push_back(SummaryLine(report) + " (any key hides this; " + DetailsPlace() +
                                   ")");
    int32_t shown = 0;
    for (const Finding& f : report.findings) {
        // Six errors and two notes give eight lines on stderr but four here, the first four errors
        // in report order.
        if (f.severity == Severity::Note || shown == kOverlayFindings) continue;
        engine.overlay.lines.push_back(FormatFinding(f));
        ++shown;
    }
}

bool OverlayTakesKey(Engine& engine) {
    // Returns true for one key only. HandleWindowEvent drops that key, so it neither toggles full
    // screen nor reaches lastKey.
    AuthoringOverlay& overlay = engine.overlay;
    if (overlay.lines.empty() || overlay.dismissed) return false;
    overlay.dismissed = true;
    return true;
}

// Records the whole stack, not just the top document, so that going back still works after
// GoToPlace has rebuilt it.
ReadingPlace PlaceOf(Engine& engine) {
    ReadingPlace place;
    for (int32_t i = 0; i < engine.documents.count; ++i) {
        const Document& d = *engine.documents.entries[static_cast<size_t>(i)];
        place.steps.push_back({d.name, d.page, d.replaceOnOpen});
    }
    return place;
}

void GoToPlace(Engine& engine, const ReadingPlace& place) {
    for (size_t i = 0; i < place.steps.size(); ++i) {
        const ReadingPlace::Step& step = place.steps[i];
        // Step 0 is only turned, not opened, because StartPresentation has already opened kel.txt.
        // Each document is turned before the next opens over it, since TurnTo works on the current
        // one. A failed open leaves the reader at the last place reached.
        if (i > 0 && !OpenDocument(engine, step.document.c_str(), step.replaceOnOpen)) return;
        if (!CurrentDocument(engine)) return;
        TurnTo(engine, step.page);
    }
}

// Takes a page counted from 1 and stores it from 0: page 3 of a.txt becomes kel.txt at 0, then
// a.txt at 2. Naming kel.txt itself changes the single step's page instead of opening it over
// itself.
ReadingPlace StartPlace(const std::string& document, int32_t page) {
    ReadingPlace place;
    place.steps.push_back({"kel.txt", 0, 0});
    if (LookupName(document) == std::optional<std::string>("kel.txt")) {
        place.steps.back().page = page - 1;
    } else {
        place.steps.push_back({document, page - 1, 0});
    }
    return place;
}

}  // namespace kel
