#include "script/script.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/tick.h"
#include "gfx/encoding.h"
#include "gfx/surface.h"
#include "gfx/text.h"
#include "music/music.h"
#include "render/image.h"
#include "render/status.h"
#include "render/style.h"
#include "script/buttons.h"
#include "script/document.h"
#include "tag/commands.h"

namespace kel {
namespace {

using K = AttributeKind;
// String values live in fixed buffers: forced layout passes run page tags every frame.
using Name = char[kLastStringSize];

// One command execution: the tag, the engine and the current document.
struct Command {
    Engine& engine;
    const char* tag;
    Document* document;
    TextEncoding encoding;  // of the text the tag stands in
    bool inlineMode;        // met by a layout pass in the page text

    int32_t Integer(const char* name, int32_t defaultValue) const {
        return ReadAttribute(engine, tag, name, defaultValue, K::Integer);
    }
    int32_t Colour(const char* name, int32_t defaultValue) const {
        return ReadAttribute(engine, tag, name, defaultValue, K::Colour);
    }
    bool Flag(const char* name) const { return ReadAttribute(engine, tag, name, 0, K::Flag) != 0; }
    // The string value copied out of LastString, or false when absent.
    bool String(const char* name, Name& value) const {
        if (!ReadAttribute(engine, tag, name, 0, K::String)) return false;
        std::memcpy(value, engine.lastString.text, sizeof value);
        return true;
    }
    // First-visit commands act only while the current document has not been shown.
    bool FirstVisit() const { return document && !document->shown; }
};

// Sums and differences of script integers wrap instead of overflowing.
int32_t Wrap(int64_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Longer values are cut to the field, as the fixed-size records hold them.
template <size_t N>
void CopyText(char (&field)[N], const char* value) {
    const size_t length = strnlen(value, N - 1);
    std::memcpy(field, value, length);
    field[length] = 0;
}

void RunFont(const Command& c) {
    const int32_t type = c.Integer("type", -1);
    const int32_t colour = c.Colour("color", 0);
    Engine& e = c.engine;
    SelectStyleFont(e, e.pageSurface, type, StyleRecord::IntoRunningStyle);
    if (colour != 0)
        SetStyleColour(e, e.pageSurface, static_cast<uint32_t>(colour),
                       StyleRecord::IntoRunningStyle);
}

void RunInlineButton(const Command& c, WordEntry* wordBuffer, int32_t wordsPlaced,
                     int32_t* pendingLength) {
    Button* button = FindButtonByTag(c.engine, c.tag);
    if (!button || button->src[0] != 0 || button->text[0] == 0) return;
    if (!wordBuffer || wordsPlaced < 0 || wordsPlaced >= kWordBufferSize) return;
    WordEntry& word = wordBuffer[wordsPlaced];
    word.text = button->text;
    word.tag = c.tag;
    word.button = button;
    const int32_t length = static_cast<int32_t>(strnlen(button->text, sizeof button->text));
    if (pendingLength) *pendingLength = length;
    if (PageEntry* style = RunningStyle(c.engine)) button->font = style->font;
}

void RunImage(const Command& c, ResourceTable& resources) {
    Name src = {};
    if (!c.String("src", src)) return;
    int32_t x = c.Integer("x", -1);
    int32_t y = c.Integer("y", -1);
    Engine& e = c.engine;
    int32_t w = 0;
    int32_t h = 0;
    // A picture that cannot be had draws nothing and adds neither hotspot nor placement.
    if (!GetImageSize(e, src, w, h, &resources)) return;
    const int32_t pageWidth = e.pageArea.page.right;
    if (x == -1) {
        const int32_t align = c.Integer("align", 0);
        if (align == 2) {
            x = Wrap(int64_t{pageWidth} - w);
        } else if (align == 3) {
            x = Wrap(int64_t{pageWidth / 2} - w / 2);
        } else {
            x = 0;
        }
    }
    if (y == -1) y = e.penY;
    DrawImageFrame(e, e.pageSurface, x, y, 1, 1, src, &resources, false, 0);
    if (!c.document) return;
    const bool fresh = !c.document->laidOut;
    if (fresh && c.Flag("status")) {
        const int32_t left = Wrap(int64_t{e.pageArea.window.left} + x);
        const int32_t top = Wrap(int64_t{e.pageArea.window.top} + y);
        AddHotspot(e, c.tag, left, top, Wrap(int64_t{left} + w), Wrap(int64_t{top} + h),
                   c.encoding);
    }
    // Every layout pass places the picture again for the lines after it.
    if (!fresh && !c.inlineMode) return;
    const int32_t align = c.Integer("align", 0);
    AddImagePlacement(e, x, y, Wrap(int64_t{x} + w), Wrap(int64_t{y} + h), c.tag, align);
}

void RunArticle(const Command& c) {
    Document* document = c.document;
    if (!c.FirstVisit()) {
        if (document && document->articleTag == c.tag) {
            if (PageEntry* style = RunningStyle(c.engine))
                style->columns = document->articleColumns;
        }
        return;
    }
    const int32_t columns = c.Integer("cols", 1);
    if (columns != 0) {
        if (PageEntry* style = RunningStyle(c.engine)) style->columns = columns;
        if (document) {
            document->articleTag = c.tag;
            document->articleColumns = columns;
        }
    }
    Name status = {};
    if (c.String("status", status)) {
        if (PageEntry* page = CurrentPageEntry(c.engine)) {
            CopyText(page->status, status);
            TrimToWholeLetters(page->status, sizeof page->status, c.encoding);
            page->statusEncoding = c.encoding;
        }
    }
}

void RunBackground(const Command& c) {
    Name src = {};
    if (!c.String("src", src)) return;
    c.engine.pendingBackground = LoadPicture(c.engine, src);
}

void RunStatus(const Command& c) {
    StatusArea& area = c.engine.statusArea;
    area.x = c.Integer("x", 0);
    area.y = c.Integer("y", 0);
    area.font = static_cast<int16_t>(c.Integer("font", 0));
    area.colour = c.Colour("color", 0xFFFFFF);
    area.width = c.Integer("width", 0);
    area.height = c.Integer("height", 0);
}

void RunSetPageBorders(const Command& c) {
    const int32_t left = c.Integer("left", 0);
    const int32_t right = c.Integer("right", 0);
    const int32_t top = c.Integer("top", 0);
    const int32_t bottom = c.Integer("bottom", 0);
    PageArea& area = c.engine.pageArea;
    area.window = {left, top, right, bottom};
    area.page = {0, 0, Wrap(int64_t{right} - left), Wrap(int64_t{bottom} - top)};
}

void RunPlayLibrary(const Command& c, MusicKind kind) {
    const bool background = c.Flag("background");
    Name name = {};
    if (!c.String("name", name)) return;
    // Library music belongs to a document: without one there is nothing to own it.
    if (!c.document) return;
    if (c.document->shown && !background) return;
    PlayLibraryMusic(c.engine, name, background ? OwnMusic::Replace : OwnMusic::Keep, kind);
}

// The box an effect draws in: x, y, sizex and sizey, 0 each.
struct Box {
    int32_t x = 0;
    int32_t y = 0;
    int32_t sizex = 0;
    int32_t sizey = 0;
};

Box ReadBox(const Command& c) {
    return {c.Integer("x", 0), c.Integer("y", 0), c.Integer("sizex", 0), c.Integer("sizey", 0)};
}

// The entry named by the text attribute, loaded as text; none without the attribute.
struct LoadedText {
    TextBuffer text;
    TextEncoding encoding = TextEncoding::Windows1252;
};

LoadedText LoadTextAttribute(const Command& c) {
    Name name = {};
    LoadedText loaded;
    if (!c.String("text", name)) return loaded;
    loaded.text = LoadText(c.engine, name, loaded.encoding);
    return loaded;
}

// Clears a record that runs over a text of its own and gives it `text`; false when
// there is none, and the record stays cleared.
template <typename State>
bool Restart(State& state, LoadedText loaded) {
    state = State{};
    state.text = std::move(loaded.text);
    if constexpr (requires { state.encoding; }) state.encoding = loaded.encoding;
    state.cursor = state.text ? TextOf(state.text) : nullptr;
    return state.text != nullptr;
}

void RunScroll(const Command& c) {
    LoadedText text = LoadTextAttribute(c);
    const int32_t lineHeight = c.Integer("lineheight", 26);
    const int32_t speed = c.Integer("speed", 2);
    const Box box = ReadBox(c);
    const int32_t font = c.Integer("font", 0);
    const int32_t colour = c.Colour("color", 0);
    ScrollerState& s = c.engine.scroller;
    if (!Restart(s, std::move(text))) return;
    s.lineHeight = static_cast<int16_t>(lineHeight);
    s.speed = static_cast<int16_t>(speed);
    s.x = box.x;
    s.y = box.y;
    s.textBox = {0, 0, box.sizex, box.sizey};
    s.font = static_cast<int16_t>(font);
    s.colour = colour;
}

void RunPlayAhx(const Command& c) {
    Name name = {};
    if (!c.String("name", name)) return;
    if (c.document && c.document->shown) return;
    PlayAhx(c.engine, name);
}

void RunJumpy(const Command& c) {
    LoadedText text = LoadTextAttribute(c);
    const int32_t speed = c.Integer("speed", 2);
    const Box box = ReadBox(c);
    const int32_t font = c.Integer("font", 0);
    const int32_t gforce = c.Integer("gforce", 0);
    const int32_t colour = c.Colour("color", 0);
    const int32_t charwidth = c.Integer("charwidth", 0);
    const int32_t gforcex = c.Integer("gforcex", box.x);
    JumpyState& j = c.engine.jumpy;
    // Letters already in flight keep flying: they live in the letter table.
    if (!Restart(j, std::move(text))) return;
    j.speed = static_cast<int16_t>(speed);
    j.x = box.x;
    j.y = box.y;
    j.sizex = box.sizex;
    j.sizey = box.sizey;
    j.font = static_cast<int16_t>(font);
    j.gforce = gforce;
    j.colour = colour;
    j.charwidth = static_cast<int16_t>(charwidth);
    j.gforcex = gforcex;
}

void RunAddFont(const Command& c) {
    Name file = {};
    c.String("file", file);
    Name face = {};
    if (!c.String("name", face)) return;
    const int32_t size = c.Integer("size", 0);
    AddFont(c.engine.fonts, file, face, size);
}

void RunSlideshow(const Command& c) {
    LoadedText text = LoadTextAttribute(c);
    const Box box = ReadBox(c);
    const int32_t delay = c.Integer("delay", 5000);
    const int32_t begin = c.Integer("begin", 0);
    const bool repeat = c.Flag("repeat");
    const bool deleteBackground = c.Flag("deletebackground");
    const bool fit = c.Flag("fit");
    const int32_t colour = c.Colour("color", 0);
    Engine& e = c.engine;
    SlideshowState& s = e.slideshow;
    Restart(s, std::move(text));  // without a list the show stays empty but keeps its box
    const int64_t now = int64_t{StepTick(e)};
    s.x = box.x;
    s.y = box.y;
    s.sizex = box.sizex;
    s.sizey = box.sizey;
    s.delay = delay;
    s.lastChange = Wrap(int64_t{begin} + now - delay);  // the first change falls due at now + begin
    s.repeat = repeat;
    s.deleteBackground = deleteBackground;
    s.fit = fit;
    s.colour = colour;
}

// A script string as the UTF-8 a window title takes, read in its text's encoding;
// a byte that starts no letter of a UTF-8 text becomes U+FFFD.
void TitleAsUtf8(const char* text, TextEncoding encoding, char (&out)[4 * kLastStringSize + 1]) {
    const size_t size = strnlen(text, kLastStringSize);
    size_t at = 0;
    for (size_t i = 0; i < size;) {
        const Letter letter = DecodeLetter(text + i, size - i, encoding);
        char bytes[4];
        const int32_t length =
            EncodeUtf8(letter.codePoint == kNoCodePoint ? U'\uFFFD' : letter.codePoint, bytes);
        std::memcpy(out + at, bytes, static_cast<size_t>(length));
        at += static_cast<size_t>(length);
        i += static_cast<size_t>(std::max(letter.length, 1));
    }
    out[at] = 0;
}

void RunSetEngine(const Command& c) {
    int32_t flags = 0;
    if (c.Flag("scroll")) flags |= kEffectScroll;
    if (c.Flag("jumpy")) flags |= kEffectJumpy;
    if (c.Flag("slideshow")) flags |= kEffectSlideshow;
    if (c.Flag("text")) flags |= kEffectText;
    if (c.Flag("exit")) flags |= kEffectExit;
    Engine& e = c.engine;
    e.effectFlags = flags;
    Name title = {};
    if (e.platform && c.String("title", title)) {
        char utf8[4 * kLastStringSize + 1];
        TitleAsUtf8(title, c.encoding, utf8);
        e.platform->SetWindowTitle(utf8);
    }
    if (flags & kEffectText) {
        BitBlt(e.backBuffer, 0, 0, kClientWidth, kClientHeight, e.backgroundSurface, 0, 0);
    }
}

void RunScript(const Command& c) {
    // Both attributes are read before the old text goes: this tag may lie inside it.
    LoadedText text = LoadTextAttribute(c);
    const int32_t delay = c.Integer("delay", 1000);
    TimedScript& t = c.engine.timedScript;
    Restart(t, std::move(text));
    t.delay = delay;
}

void RunPause(const Command& c) {
    TimedScript& t = c.engine.timedScript;
    t.delay = c.Integer("delay", t.delay);
    t.waitForSlideshow = 1;
}

void RunTime(const Command& c) {
    CountdownArea& area = c.engine.countdownArea;
    area.x = c.Integer("x", 0);
    area.y = c.Integer("y", 0);
    area.font = static_cast<int16_t>(c.Integer("font", 0));
    area.colour = c.Colour("color", 0xFFFFFF);
    ReadCountdownMoment(c.engine, c.tag, c.encoding);
}

bool StartsSomething(int32_t code) {
    const CommandInfo* command = FindCommand(code);
    return command && command->startsSomething;
}

}  // namespace

void RunCommand(Engine& engine, const char* tag, bool inlineMode, WordEntry* wordBuffer,
                int32_t wordsPlaced, int32_t* pendingLength, ResourceTable& resources,
                TextEncoding encoding) {
    if (!tag) return;
    ++engine.commandsRun;
    Document* document = CurrentDocument(engine);
    if (inlineMode && document) encoding = document->encoding;
    const Command c{engine, tag, document, encoding, inlineMode};
    const int32_t code = LookupCommand(tag);
    // Forced passes lay a laid-out page out again, every frame while global buttons
    // exist; they only redraw it, so what the fresh pass started keeps running.
    if (inlineMode && c.document && c.document->laidOut && StartsSomething(code)) return;
    switch (code) {
        case kFont:
            RunFont(c);
            break;
        case kButton:
            // The fresh pass makes the page button (once, though a line moved on to the
            // next column runs its tags again) and flows its caption as every later pass
            // does, so the page comes out the same each time.
            if (!inlineMode || !c.document) {
                CreateButton(engine, tag, resources, c.encoding);
                break;
            }
            if (!c.document->laidOut && FindButtonByTag(engine, tag) == nullptr)
                CreateButton(engine, tag, resources, c.encoding);
            RunInlineButton(c, wordBuffer, wordsPlaced, pendingLength);
            break;
        case kImage:
            RunImage(c, resources);
            break;
        case kArticle:
            RunArticle(c);
            break;
        case kSetPos:
            engine.penX = Wrap(int64_t{c.Integer("x", 0)} + engine.pageArea.window.left);
            engine.penY = Wrap(int64_t{c.Integer("y", 0)} + engine.pageArea.window.top);
            break;
        case kNextPage:
            engine.pageBreakRequested = 1;
            break;
        case kCText: {
            const int32_t increment = c.Colour("INC", 0);
            if (PageEntry* style = RunningStyle(engine)) style->colourIncrement = increment;
            break;
        }
        case kBackground:
            RunBackground(c);
            break;
        case kStatus:
            RunStatus(c);
            break;
        case kSetPageBorders:
            RunSetPageBorders(c);
            break;
        case kPlayMp3:
            RunPlayLibrary(c, MusicKind::Stream);
            break;
        case kScroll:
            RunScroll(c);
            break;
        case kPlayAhx:
            RunPlayAhx(c);
            break;
        case kJumpy:
            RunJumpy(c);
            break;
        case kAddFont:
            RunAddFont(c);
            break;
        case kSlideshow:
            RunSlideshow(c);
            break;
        case kSetEngine:
            RunSetEngine(c);
            break;
        case kScript:
            RunScript(c);
            break;
        case kPause:
            RunPause(c);
            break;
        case kTime:
            RunTime(c);
            break;
        case kCls:
            FillRect(engine.backBuffer, 0, 0, kClientWidth, kClientHeight, 0);
            break;
        case kPlayMod:
            RunPlayLibrary(c, MusicKind::Module);
            break;
        default:
            break;
    }
}

bool OnlyLaysOutAgain(const char* tag) {
    const int32_t code = LookupCommand(tag);
    if (code == kNoCommand || StartsSomething(code)) return true;  // skipped by forced passes
    return FindCommand(code)->laysOutOnly;
}

void RunCommand(Engine& engine, const char* tag, ResourceTable& resources, TextEncoding encoding) {
    RunCommand(engine, tag, false, nullptr, 0, nullptr, resources, encoding);
}

int32_t RunScriptText(Engine& engine, const char* text, TextEncoding encoding) {
    if (!text) return 0;
    for (const char* line = text; *line; line = SkipLine(line)) {
        if (*line == '<') RunCommand(engine, line, *engine.globalResources, encoding);
    }
    return 1;
}

void StepTimedScript(Engine& engine) {
    TimedScript& t = engine.timedScript;
    if (!t.text) return;
    if (t.countdown > 1) {
        --t.countdown;
        return;
    }
    t.countdown = 0;
    if (!t.waitForSlideshow || engine.slideshow.finished) {
        t.waitForSlideshow = 0;
        if (*t.cursor == '<') RunCommand(engine, t.cursor, *engine.globalResources, t.encoding);
        // A SCRIPT line that left no text ends the timed script here.
        if (!t.text) {
            t.cursor = nullptr;
            return;
        }
        t.cursor = SkipLine(t.cursor);
    }
    t.countdown = t.delay;
    if (*t.cursor == 0) {
        t.text.reset();
        t.cursor = nullptr;
    }
}

}  // namespace kel
