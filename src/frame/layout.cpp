#include "frame/layout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/engine.h"
#include "gfx/surface.h"
#include "gfx/text.h"
#include "script/document.h"
#include "script/script.h"
#include "tag/tag.h"

namespace kel {

namespace {

constexpr int32_t kColumnGap = 16;
constexpr int32_t kEmptyLineAdvance = 8;
constexpr int32_t kFloatMargin = 8;
// A word that fits nowhere is retried on the next line; past this many lines
// without progress in one pass the page ends there (a huge page or a far
// negative SETPOS would otherwise retry it for minutes).
constexpr int32_t kStalledLineLimit = 4096;

int32_t Clamp32(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

int32_t FloorToInt32(float value) {
    if (!(value > -2147483648.0f)) return std::numeric_limits<int32_t>::min();  // NaN too
    if (value >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(std::floor(value));
}

bool Below32(char c) {
    return static_cast<unsigned char>(c) < 32;
}

bool AllSpaces(const char* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
        if (text[i] != ' ') return false;
    }
    return length > 0;
}

// One pass over one page; the fields are the pass's working state.
class Pass {
  public:
    Pass(Engine& engine, Document& document, const LayoutServices& services)
        : e_(engine), d_(document), s_(services) {}

    const char* Run(bool forceRedraw);

  private:
    bool Exhausted() const { return *scan_ == 0 || atEnd_; }
    void Column();
    void Line();
    bool Step();  // true when the line ends after it
    const char* NextLetter(const char* at) const;
    bool GapWanted() const;
    WordSize MeasureWord(const char* word, int32_t length) const;
    int32_t FittingPrefix(const char* word, int32_t length, int32_t room) const;
    void WordStep(const char*& wordStart, int32_t& length);
    void FinishLine();
    void ClearWords(int32_t count);

    Engine& e_;
    Document& d_;
    const LayoutServices& s_;
    PageEntry* style_ = nullptr;
    const char* textStart_ = nullptr;
    char* scan_ = nullptr;
    bool atEnd_ = false;  // the terminating zero was consumed; scan_ stays on it
    int32_t pageWidth_ = 0;
    int32_t pageHeight_ = 0;
    int32_t columnWidth_ = 0;
    int32_t columnX_ = 0;
    int32_t carried_ = 0;
    int32_t stalledLines_ = 0;
    bool stalled_ = false;
    // The current line.
    int32_t placed_ = 0;
    int32_t usedWords_ = kWordBufferSize;  // entries the previous line may have written
    int32_t advance_ = 0;
    int32_t lineMax_ = 0;
    int32_t left_ = 0;
    int32_t right_ = 0;
    int32_t available_ = 0;
    bool didNotFit_ = false;
    bool full_ = false;              // ended by a word that fits on the next line: justified
    const char* runFrom_ = nullptr;  // the last run of letters WordStep read to its end
    const char* runEnd_ = nullptr;
    // Forced, with only tags that lay out again and no line break turned into a space.
    bool repeatable_ = false;
};

const char* Pass::Run(bool forceRedraw) {
    const int32_t page = d_.page;
    if (page < 0 || page >= kPageEntryCount) return nullptr;
    PageEntry& entry = d_.pages[page];
    if (entry.start == nullptr || !d_.text) return nullptr;
    textStart_ = TextOf(d_.text);
    scan_ = entry.start;

    if (!d_.laidOut) {
        e_.buttonCount = std::min(e_.buttonCount, e_.firstPageButton);
    } else if (!forceRedraw) {
        return nullptr;
    }
    // Every pass places the page's pictures anew as it meets their tags, so a picture
    // moves only the lines after its tag, on a forced pass as on the fresh one.
    d_.imageCount = 0;
    repeatable_ = d_.laidOut != 0;
    LayoutMemory& memory = e_.lastLayout;
    memory.repeatable = false;
    memory.backgroundAll = false;
    memory.backgroundWritten.Clear();

    pageWidth_ = e_.pageArea.page.right;
    pageHeight_ = e_.pageArea.page.bottom;
    Surface& surface = e_.pageSurface;
    surface.textAlign = TextAlign::Baseline;
    RepaintFrom(surface, 0, 0, pageWidth_, pageHeight_, e_.backgroundSurface,
                e_.pageArea.window.left, e_.pageArea.window.top);

    style_ = RunningStyle(e_);
    if (style_ == nullptr) return nullptr;
    *style_ = entry;
    e_.pageBreakRequested = 0;
    SetStyleColour(e_, surface, static_cast<uint32_t>(entry.colour), StyleRecord::IntoRunningStyle);
    s_.selectFont(e_, entry.font, StyleRecord::IntoRunningStyle);

    // The page's own column count holds from its first line: a later page of a
    // three-column article is in three columns before any tag on it.
    columnWidth_ = ColumnWidth(pageWidth_, style_->columns);
    columnX_ = 0;
    carried_ = 0;
    for (;;) {
        Column();
        const int64_t next = int64_t{columnX_} + columnWidth_ + kColumnGap;
        // A column step that does not move right would never reach the page's edge.
        if (next <= columnX_ || next >= pageWidth_ || Exhausted() || e_.pageBreakRequested ||
            stalled_)
            break;
        columnX_ = static_cast<int32_t>(next);
    }

    d_.laidOut = 1;
    // The last entry's spare style records no following page.
    style_->start = Exhausted() || style_ == &e_.spareStyle ? nullptr : scan_;
    memory.document = &d_;
    memory.page = page;
    memory.commandsAfter = e_.commandsRun;
    memory.repeatable = repeatable_;
    return style_->start;
}

void Pass::Column() {
    e_.penY = 0;
    do {
        Line();
    } while (e_.penY < pageHeight_ && !Exhausted() && !e_.pageBreakRequested && !stalled_);
}

void Pass::ClearWords(int32_t count) {
    const int32_t n = std::min(count, kWordBufferSize);
    std::fill_n(e_.wordBuffer.begin(), n, WordEntry{});
}

void Pass::Line() {
    ClearWords(usedWords_);
    usedWords_ = 0;
    const char* lineStart = scan_;
    e_.penX = 0;
    placed_ = 0;
    advance_ = carried_;
    lineMax_ = 0;
    left_ = right_ = 0;
    FlowIndents(left_, right_, 0, columnWidth_, e_.penY, Clamp32(int64_t{e_.penY} + advance_), d_,
                columnX_, columnWidth_);
    available_ = Clamp32(int64_t{columnWidth_} - left_ - right_);
    didNotFit_ = false;
    full_ = false;

    while (!Step()) {
    }
    FinishLine();
    carried_ = lineMax_;

    d_.shown = 1;
    if (advance_ == 0) advance_ = kEmptyLineAdvance;
    e_.penY = Clamp32(int64_t{e_.penY} + advance_);

    if (scan_ == lineStart && ++stalledLines_ >= kStalledLineLimit) stalled_ = true;
}

void Pass::WordStep(const char*& wordStart, int32_t& length) {
    const char* wordEnd = nullptr;
    // A run of letters is read to its end once: a word broken over many lines would
    // otherwise be read from each break to its end again, line after line. Layout writes
    // into the text only where a line end stood, never inside such a run.
    if (scan_ < runFrom_ || scan_ >= runEnd_) {
        const char* end = scan_;
        while (*end != 0 && *end != '<' && *end != ' ' && !Below32(*end)) ++end;
        runFrom_ = scan_;
        runEnd_ = end;
    }
    if (scan_ < runEnd_) {
        if (wordStart == nullptr) wordStart = scan_;
        wordEnd = runEnd_;
        scan_ = const_cast<char*>(runEnd_);
    }
    for (;;) {
        const char c = *scan_;
        if (c == 0) {
            atEnd_ = true;  // consumed, but the scan never leaves the text
            break;
        }
        ++scan_;
        if (c == '<' || (Below32(c) && c != ' ')) break;
        // Spaces belong to the word too; spaces with no letters before them (after a
        // tag or a caption) make a word of their own, which keeps the gap they stand for.
        if (wordStart == nullptr) wordStart = scan_ - 1;
        wordEnd = scan_;
        if (c == ' ' && *scan_ != ' ') break;
    }
    length = wordStart != nullptr ? static_cast<int32_t>(wordEnd - wordStart) : 0;
}

bool Pass::Step() {
    // A full buffer ends the line as a paragraph end would: drawn as placed.
    if (placed_ >= kWordBufferSize) return true;
    WordEntry& pending = e_.wordBuffer[placed_];
    usedWords_ = std::max(usedWords_, placed_ + 1);
    pending.text = nullptr;
    pending.tag = nullptr;
    pending.button = nullptr;
    int32_t pendingLength = 0;
    didNotFit_ = false;
    full_ = false;
    const char* wordStart = nullptr;

    const bool afterOpen = scan_ > textStart_ && scan_[-1] == '<' && !atEnd_;
    if (*scan_ == '<' || afterOpen) {
        const char* tag = *scan_ == '<' ? scan_ : scan_ - 1;
        if (!OnlyLaysOutAgain(tag)) repeatable_ = false;
        s_.runTag(e_, tag, placed_, pendingLength);
        scan_ = const_cast<char*>(SkipTag(scan_));
        if (style_->columns != 0) columnWidth_ = ColumnWidth(pageWidth_, style_->columns);
        wordStart = pending.text;
    } else if (!e_.pageBreakRequested) {
        WordStep(wordStart, pendingLength);
        pending.text = wordStart;
    }

    const char lastConsumed = atEnd_ ? 0 : (scan_ > textStart_ ? scan_[-1] : 1);
    FlowIndents(left_, right_, 0, available_, e_.penY, Clamp32(int64_t{e_.penY} + advance_), d_,
                columnX_, columnWidth_);
    available_ = Clamp32(int64_t{columnWidth_} - left_ - right_);

    // A source line break acts as a space, and stays one for later passes.
    if (wordStart != nullptr && pendingLength > 0 && pending.tag == nullptr &&
        wordStart[pendingLength - 1] != ' ' && wordStart[pendingLength] == '\r') {
        const_cast<char*>(wordStart)[pendingLength] = ' ';
        ++pendingLength;
        repeatable_ = false;
    }
    // So does one after a caption: the space stands after the tag, for the next step.
    if (pending.tag != nullptr && pendingLength > 0 && *scan_ == '\r' &&
        wordStart[pendingLength - 1] != ' ') {
        *scan_ = ' ';
        repeatable_ = false;
    }

    // Spaces right after a tag stand for the gap before the next word: one gap, so none
    // when the word before already ends in a space, and none at the start of a line.
    const bool spacesAfterTag = wordStart != nullptr && pending.tag == nullptr &&
                                wordStart > textStart_ && wordStart[-1] == '>' &&
                                AllSpaces(wordStart, pendingLength);
    bool lineEnds = false;
    if (wordStart != nullptr && pendingLength > 0 && (!spacesAfterTag || GapWanted())) {
        WordSize size = MeasureWord(wordStart, pendingLength);
        const bool fits = int64_t{e_.penX} < int64_t{available_} - size.width;
        // A word wider than a whole line is set alone and broken at the right edge, the
        // rest on the lines after it (a caption, which cannot be broken, stands alone);
        // retried on every line, it would hide the text after it.
        const bool alone = !fits && !spacesAfterTag && placed_ == 0 && e_.penX == 0;
        if (alone && pending.tag == nullptr) {
            pendingLength = FittingPrefix(wordStart, pendingLength, available_);
            size = s_.measure(e_, wordStart, pendingLength);
            scan_ = const_cast<char*>(wordStart) + pendingLength;
            atEnd_ = false;
        }
        if (size.width != 0 && (fits || alone)) {
            pending.width = size.width;
            pending.height = size.height;
            pending.length = pendingLength;
            pending.x = e_.penX;
            pending.font = style_->font;
            pending.colour = style_->colour;
            e_.penX = Clamp32(int64_t{e_.penX} + size.width);
            ++placed_;
            advance_ = std::max(advance_, size.height);
            lineMax_ = std::max(lineMax_, size.height);
            lineEnds = alone;
        } else if (size.width != 0 && !spacesAfterTag) {
            scan_ = const_cast<char*>(pending.tag != nullptr ? pending.tag : wordStart);
            atEnd_ = false;
            didNotFit_ = true;
            // Before a word that fits on no line the line is not full: it stays as placed.
            full_ = int64_t{available_} - size.width > 0;
        }
    }

    // An empty source line ends the layout line: the scan stands on the line feed after a
    // line end and the next line starts with its carriage return. Only there: a letter
    // before a line end would break the line on the fresh pass alone, as that pass turns
    // the carriage return after it into a space.
    return lineEnds || e_.pageBreakRequested || didNotFit_ || lastConsumed == 0 || *scan_ == 0 ||
           (Below32(*scan_) && *NextLetter(scan_) == '\r');
}

// The word's size; a long word whose first letters already fill the line is measured
// no further, since it fits on no line either way (a 100,000-letter word would otherwise
// be measured whole on every line it is broken over). The first letters are 64 bytes,
// then twice as many each time, so a line costs about what it holds.
WordSize Pass::MeasureWord(const char* word, int32_t length) const {
    if (e_.penX >= 0 && available_ >= 0) {  // a pen left of the line fits more
        const char* at = word;
        for (int64_t probeBytes = 64; probeBytes < length; probeBytes *= 2) {
            while (at - word < probeBytes) at = NextLetter(at);
            const auto probeLength = static_cast<int32_t>(std::min<int64_t>(at - word, length));
            const WordSize probe = s_.measure(e_, word, probeLength);
            if (probe.width >= available_) return probe;
        }
    }
    return s_.measure(e_, word, length);
}

bool Pass::GapWanted() const {
    if (placed_ == 0) return false;
    const WordEntry& last = e_.wordBuffer[placed_ - 1];
    return last.text != nullptr && last.length > 0 && last.text[last.length - 1] != ' ';
}

// The letters of the word that fit in `room` pixels, at least one, and the spaces after
// them; letters are measured one by one, so a huge word costs a line's worth.
int32_t Pass::FittingPrefix(const char* word, int32_t length, int32_t room) const {
    const char* const end = word + length;
    const char* at = word;
    int64_t width = 0;
    while (at < end && *at != ' ') {
        const char* next = std::min(NextLetter(at), end);
        width += s_.measure(e_, at, static_cast<int32_t>(next - at)).width;
        if (width > room && at > word) break;
        at = next;
    }
    if (at == word) at = std::min(NextLetter(at), end);
    if (at < end && *at == ' ') at = end;  // the letters all fitted: the spaces go along
    return static_cast<int32_t>(at - word);
}

// The position one letter on: a multi-byte letter is one letter, as in Windows-1252
// the byte is, so a one-letter word before a line break breaks the same in both.
const char* Pass::NextLetter(const char* at) const {
    if (d_.encoding != TextEncoding::Utf8 || static_cast<uint8_t>(*at) < 0x80) return at + 1;
    const int32_t length = Utf8SequenceLength(at, 4);  // stops at the terminating zero
    return at + (length > 0 ? length : 1);
}

void Pass::FinishLine() {
    Surface& surface = e_.pageSurface;
    if (full_) {
        // A full line ends flush with its last letter, whatever tags it holds: spaces
        // after a tag placed last, and every trailing space of the last word, go.
        while (placed_ > 1 && e_.wordBuffer[placed_ - 1].button == nullptr &&
               AllSpaces(e_.wordBuffer[placed_ - 1].text, e_.wordBuffer[placed_ - 1].length))
            --placed_;
        if (placed_ > 0) {
            WordEntry& last = e_.wordBuffer[placed_ - 1];
            const int32_t space = s_.measure(e_, " ", 1).width;
            while (last.button == nullptr && last.length > 1 && last.text[last.length - 1] == ' ') {
                --last.length;
                last.width -= space;
            }
        }
    } else if (placed_ > 0 && scan_ > textStart_ && scan_[-1] == ' ') {
        WordEntry& last = e_.wordBuffer[placed_ - 1];
        // Only a trailing space goes: a caption ends in its own last letter.
        if (last.length > 0 && last.text[last.length - 1] == ' ') {
            --last.length;
            last.width -= s_.measure(e_, " ", 1).width;
        }
    }
    // A lone word set flush right would look astray: it stays where it began.
    if (full_ && placed_ > 1) {
        WordEntry& last = e_.wordBuffer[placed_ - 1];
        last.x = available_ - last.width;
    }
    if (int64_t{e_.penY} + advance_ > pageHeight_ && placed_ > 0) {
        const WordEntry& first = e_.wordBuffer[0];
        scan_ = const_cast<char*>(first.tag != nullptr ? first.tag : first.text);
        atEnd_ = false;
        style_->font = first.font;
        style_->colour = first.colour;
        placed_ = 0;
        e_.penY = Clamp32(int64_t{e_.penY} + advance_);
    }

    if (placed_ > 0) {
        const bool full = full_ && e_.penX > 0;
        const float scale =
            full ? static_cast<float>(available_) / static_cast<float>(e_.penX) : 1.0f;
        const int32_t baseline = Clamp32(int64_t{e_.penY} + advance_);
        for (int32_t i = 0; i < placed_; ++i) {
            const WordEntry& word = e_.wordBuffer[i];
            if (word.text == nullptr) continue;
            const float wordScale = full_ && i == placed_ - 1 ? 1.0f : scale;
            s_.selectFont(e_, word.font, StyleRecord::SurfaceOnly);
            SetTextColour(surface, static_cast<uint32_t>(word.colour));
            const int32_t scaled = FloorToInt32(static_cast<float>(word.x) * wordScale);
            const int32_t x = Clamp32(int64_t{scaled} + left_ + columnX_);
            if (word.button == nullptr) {
                s_.drawWord(e_, x, baseline, word.text, word.length);
                continue;
            }
            Button& button = *word.button;
            const int32_t originX = e_.pageArea.window.left;
            const int32_t originY = e_.pageArea.window.top;
            button.left = Clamp32(int64_t{x} + originX);
            button.top = Clamp32(int64_t{baseline} - word.height + originY);
            button.right = Clamp32(int64_t{x} + word.width + originX);
            button.bottom = Clamp32(int64_t{baseline} + originY);
            // The face follows the caption into the text and draws it there, in the
            // button's colours; left where it was, it would also show at the button's
            // own x and y (the page's corner for a BUTTON without them).
            button.imageX = x;
            button.imageY = Clamp32(int64_t{baseline} - (word.height / 2) * 2);
            button.frameWidth = word.width;
            button.frameHeight = word.height;
        }
        if (style_->colourIncrement != 0)
            style_->colour = StepColour(style_->colour, style_->colourIncrement);
    }
    SetStyleColour(e_, surface, static_cast<uint32_t>(style_->colour),
                   StyleRecord::IntoRunningStyle);
    s_.selectFont(e_, style_->font, StyleRecord::IntoRunningStyle);
}

}  // namespace

void FlowIndents(int32_t& left, int32_t& right, int32_t leftBound, int32_t rightBound, int32_t top,
                 int32_t bottom, const Document& document, int32_t columnX, int32_t columnWidth) {
    if (!document.images) return;
    const int32_t count = std::clamp(document.imageCount, 0, kImagePlacementLimit);
    const int64_t columnRight = int64_t{columnX} + columnWidth;
    for (int32_t i = 0; i < count; ++i) {
        const ImagePlacement& image = (*document.images)[i];
        if (image.align <= 0) continue;
        const bool touches = int64_t{bottom} + kFloatMargin >= image.top &&
                             int64_t{top} <= int64_t{image.bottom} - kFloatMargin;
        // A picture moves only the lines of the column it stands in.
        const bool inColumn = image.left < columnRight && image.right > columnX;
        if (!touches || !inColumn) continue;
        const int64_t imageLeft = int64_t{image.left} - columnX;
        const int64_t imageRight = int64_t{image.right} - columnX;
        if (image.align == 1 && leftBound <= imageRight)
            left = Clamp32(imageRight - leftBound + kFloatMargin);
        if (image.align == 2 && rightBound >= imageLeft)
            right = Clamp32(int64_t{rightBound} - imageLeft + kFloatMargin);
    }
}

int32_t ColumnWidth(int32_t pageWidth, int32_t columns) {
    if (columns == 0) return pageWidth;
    return Clamp32((int64_t{pageWidth} - int64_t{kColumnGap} * columns + kColumnGap) / columns);
}

int32_t StepColour(int32_t colour, int32_t increment) {
    const auto c = static_cast<uint32_t>(colour);
    const auto d = static_cast<uint32_t>(increment);
    uint32_t result = 0;
    for (int shift = 0; shift <= 16; shift += 8)
        result |= (((c >> shift) + (d >> shift)) & 0xFFu) << shift;
    return static_cast<int32_t>(result);
}

const char* LayoutPage(Engine& engine, bool forceRedraw, const LayoutServices& services) {
    Document* document = CurrentDocument(engine);
    if (document == nullptr) return nullptr;
    Pass pass(engine, *document, services);
    return pass.Run(forceRedraw);
}

bool ForcedLayoutWouldRepeat(Engine& engine, PixelRect& changed) {
    changed = {};
    const Document* document = CurrentDocument(engine);
    const LayoutMemory& last = engine.lastLayout;
    if (document == nullptr || !document->laidOut || !last.repeatable) return false;
    if (last.document != document || last.page != document->page ||
        last.commandsAfter != engine.commandsRun)
        return false;
    const Surface& page = engine.pageSurface;
    if (page.damage.all || page.damage.repaintedFrom != &engine.backgroundSurface) return false;
    if (last.backgroundAll) return false;
    const Rect& window = engine.pageArea.window;
    const PixelRect under{window.left, window.top, engine.pageArea.page.right,
                          engine.pageArea.page.bottom};
    for (const PixelRect& r : last.backgroundWritten) {
        PixelRect inside;
        if (Intersect(r, under, inside)) changed = Union(changed, inside);
    }
    if (!changed.Empty()) {
        changed.x -= window.left;
        changed.y -= window.top;
    }
    return true;
}

bool ForcedLayoutWouldRepeat(Engine& engine) {
    PixelRect changed;
    return ForcedLayoutWouldRepeat(engine, changed) && changed.Empty();
}

void NoteBackgroundChanges(Engine& engine, const RectList& changes, bool all) {
    LayoutMemory& memory = engine.lastLayout;
    memory.backgroundAll = memory.backgroundAll || all;
    if (!memory.backgroundAll) memory.backgroundWritten.Add(changes);
}

const char* LayoutPage(Engine& engine, bool forceRedraw) {
    return LayoutPage(engine, forceRedraw, DefaultLayoutServices());
}

}  // namespace kel
