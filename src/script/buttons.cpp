/*
 * Builds the button table from script tags and runs it. CreateButton and AddHotspot append records
 * to one fixed array; SealGlobalButtons marks where the global ones end and the page's begin.
 * HandleButtons tests the mouse and the last key against each record, shows status texts and
 * passes hits to RunAction, which turns pages, opens documents, controls music or asks for window
 * changes. AnimateButtons moves the picture frames according to the hover marks HandleButtons
 * left.
 */
#include "script/buttons.h"

#include <algorithm>
#include <cstring>

#include "engine/tick.h"
#include "music/music.h"
#include "render/image.h"
#include "render/scroller.h"
#include "render/status.h"
#include "script/document.h"
#include "script/script.h"
#include "tag/tag.h"

namespace kel {

namespace {

using K = AttributeKind;

// Script arithmetic on 32-bit values wraps instead of overflowing.
int32_t Wrap(int64_t value) {
    // Going through uint32_t keeps the low 32 bits: 2147483647 + 1 becomes -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(value));
}

int32_t Integer(Engine& engine, const char* tag, const char* name, int32_t defaultValue) {
    return ReadAttribute(tag, name, defaultValue, K::Integer, engine.lastString);
}

bool Flag(Engine& engine, const char* tag, const char* name) {
    return ReadAttribute(tag, name, 0, K::Flag, engine.lastString) != 0;
}

// Copies the string attribute `name` into `field` when the tag has it; longer
// values are cut to the field.
template <size_t N>
bool CopyString(Engine& engine, const char* tag, const char* name, char (&field)[N]) {
    // An absent attribute leaves the field as it was.
    if (ReadAttribute(tag, name, 0, K::String, engine.lastString) == 0) return false;
    const char* value = engine.lastString.text;
    // One byte of the field is held back for the closing zero, and the search never leaves
    // lastString's own buffer. The cut is by bytes, so shown texts are trimmed by the caller.
    const size_t length = strnlen(value, std::min(N - 1, sizeof engine.lastString.text));
    std::memcpy(field, value, length);
    field[length] = 0;
    return true;
}

int32_t Now(const Engine& engine) {
    return static_cast<int32_t>(StepTick(engine));
}

// The next free record, zeroed; none when all 64 are in use (a 65th is refused).
Button* TakeButton(Engine& engine, const char* tag) {
    // A negative count is refused as well, since it would index before the array.
    if (engine.buttonCount < 0 || engine.buttonCount >= kButtonLimit) return nullptr;
    Button& button = engine.buttons[engine.buttonCount++];
    button = Button{};
    // The pointer is kept, not the text: the script holding the tag must outlive the button, and
    // FindButtonByTag recognises the button by this address.
    button.tag = tag;
    return &button;
}

void RequestWindow(Engine& engine, WindowAction action) {
    if (engine.windowAction != nullptr) engine.windowAction(engine, action);
}

bool InPageArea(const Engine& engine, int32_t x, int32_t y) {
    // Left and top belong to the area, right and bottom do not.
    const Rect& area = engine.pageArea.window;
    return area.left <= x && x < area.right && area.top <= y && y < area.bottom;
}

}  // namespace

// Fails only when the table is full; a picture that cannot be loaded still leaves a button. The
// order matters: the rectangle and the image position are built from the tag, moved to the page
// area, and only then completed with the picture's size.
bool CreateButton(Engine& engine, const char* tag, ResourceTable& resources,
                  TextEncoding encoding) {
    Button* made = TakeButton(engine, tag);
    if (made == nullptr) return false;
    Button& b = *made;
    b.lastDrawnFrame = -1;
    b.encoding = encoding;

    b.left = Integer(engine, tag, "x", -1);
    b.top = Integer(engine, tag, "y", -1);
    b.colour = ReadAttribute(tag, "color", 0x999900, K::Colour, engine.lastString);
    b.activeColour = ReadAttribute(tag, "activecolor", 0xEEEE00, K::Colour, engine.lastString);
    // Without sizex and sizey the rectangle is empty, which later lets the picture's size fill it
    // in.
    b.right = Wrap(int64_t{b.left} + Integer(engine, tag, "sizex", 0));
    b.bottom = Wrap(int64_t{b.top} + Integer(engine, tag, "sizey", 0));

    if (Flag(engine, tag, "backimage")) b.backImage = 1;
    if (Flag(engine, tag, "transparent")) {
        b.transparent = 1;
        // The same attribute is read twice, first as a flag to see whether it applies and then as
        // the colour.
        b.transparentColour = ReadAttribute(tag, "transparent", 0, K::Colour, engine.lastString);
    }
    // imagex decides for both coordinates: without it imagey is not read and the image sits at the
    // button's corner.
    if (Flag(engine, tag, "imagex")) {
        b.imageX = Integer(engine, tag, "imagex", 0);
        b.imageY = Integer(engine, tag, "imagey", 0);
    } else {
        b.imageX = b.left;
        b.imageY = b.top;
    }
    const Rect& area = engine.pageArea.window;
    if (Flag(engine, tag, "abs")) {
        b.absolute = 1;
    } else {
        // Without abs the coordinates count from the page area's corner. All edges and the image
        // position move together, so the size stays as it was.
        b.left = Wrap(int64_t{b.left} + area.left);
        b.right = Wrap(int64_t{b.right} + area.left);
        b.imageX = Wrap(int64_t{b.imageX} + area.left);
        b.top = Wrap(int64_t{b.top} + area.top);
        b.bottom = Wrap(int64_t{b.bottom} + area.top);
        b.imageY = Wrap(int64_t{b.imageY} + area.top);
    }

    // A strip of fewer than one frame is taken as one, so frame widths stay defined.
    b.frames = std::max(Integer(engine, tag, "frames", 1), 1);
    b.lastFrame = Integer(engine, tag, "lframe", 1);
    b.firstFrame = Integer(engine, tag, "fframe", 1);
    b.p1 = Integer(engine, tag, "p1", 0);
    b.p2 = Integer(engine, tag, "p2", 0);
    b.p3 = Integer(engine, tag, "p3", 0);
    // p1 is the delay before the first frame step, counted from the moment the button is made.
    b.nextStep = Wrap(int64_t{Now(engine)} + b.p1);
    b.key = Integer(engine, tag, "key", 0);
    b.currentFrame = b.firstFrame;
    b.buttonClass = Integer(engine, tag, "class", 0);
    b.actionCode = Integer(engine, tag, "q", 0);

    // Shown texts end on a whole letter; data and src are names, kept as bytes.
    CopyString(engine, tag, "status", b.status);
    TrimToWholeLetters(b.status, sizeof b.status, encoding);
    CopyString(engine, tag, "text", b.text);
    TrimToWholeLetters(b.text, sizeof b.text, encoding);
    CopyString(engine, tag, "data", b.data);

    int32_t width = 0;
    int32_t height = 0;
    // A picture that cannot be had leaves the rectangle to x, y, sizex and sizey.
    if (CopyString(engine, tag, "src", b.src) &&
        GetImageSize(engine, b.src, width, height, &resources)) {
        b.frameHeight = height;
        // The strip's frames lie side by side: a width of 203 with 4 frames gives 50 each, and the
        // remainder is dropped.
        b.frameWidth = width / b.frames;
        // The picture's size is used only if neither direction has an extent; a tag giving just
        // sizex keeps its own rectangle.
        if (b.right <= b.left && b.bottom <= b.top) {
            b.right = Wrap(int64_t{b.left} + b.frameWidth);
            b.bottom = Wrap(int64_t{b.top} + height);
        }
    } else {
        b.frameWidth = Wrap(int64_t{b.right} - b.left);
        b.frameHeight = Wrap(int64_t{b.bottom} - b.top);
    }

    // For page buttons the image position loses the page area's origin again; without abs this
    // undoes the shift above. The flag is needed besides the index because sealing with no global
    // buttons leaves firstPageButton at 0.
    if (engine.firstPageButton != 0 || engine.globalButtonsSealed) {
        b.imageX = Wrap(int64_t{b.imageX} - area.left);
        b.imageY = Wrap(int64_t{b.imageY} - area.top);
    }
    return true;
}

// The caller supplies the finished rectangle, stored without any shift; of the tag only the status
// is read.
bool AddHotspot(Engine& engine, const char* tag, int32_t left, int32_t top, int32_t right,
                int32_t bottom, TextEncoding encoding) {
    Button* made = TakeButton(engine, tag);
    if (made == nullptr) return false;
    made->left = left;
    made->top = top;
    made->right = right;
    made->bottom = bottom;
    made->encoding = encoding;
    CopyString(engine, tag, "status", made->status);
    TrimToWholeLetters(made->status, sizeof made->status, encoding);
    return true;
}

void SealGlobalButtons(Engine& engine) {
    // Call this once the global buttons are made: whatever is appended later counts as the page's.
    engine.firstPageButton = engine.buttonCount;
    engine.globalButtonsSealed = true;
}

Button* FindButtonByTag(Engine& engine, const char* tag) {
    const int32_t end = std::min(engine.buttonCount, kButtonLimit);
    // Global buttons are skipped, and tags match by address, so an equal text elsewhere is not
    // found.
    for (int32_t i = std::max(engine.firstPageButton, 0); i < end; ++i) {
        if (engine.buttons[i].tag == tag) return &engine.buttons[i];
    }
    return nullptr;
}

// Runs every button first, then the page-turning click, and falls back to the page's status last.
// The click and the key are used up at the end, so each acts in one call only.
void HandleButtons(Engine& engine) {
    // Without any button the page halves still turn pages and the page's status shows.
    if (CurrentDocument(engine) == nullptr) return;
    const int32_t x = engine.mousePosition.x;
    const int32_t y = engine.mousePosition.y;
    const int32_t key = engine.lastKey;
    // Counts the hit buttons that have an action code. A hit with code 0 is added and taken off
    // again, so a click on it can still turn the page.
    int32_t counted = 0;
    bool ownStatusShown = false;

    // An action may append buttons (the exit script); the count is read each time.
    for (int32_t i = 0; i < std::min(engine.buttonCount, kButtonLimit); ++i) {
        Button& button = engine.buttons[i];
        // A key of 0 means none; without this test every button lacking a key would match.
        const bool keyMatches = key != 0 && button.key == key;
        const bool hit = ButtonHit(button, x, y) || keyMatches;
        button.hovered = hit ? 1 : 0;
        if (hit) ++counted;
        if (hit && button.status[0] != 0 && !button.backImage) {
            ShowStatusText(engine, button.status, button.encoding);
            ownStatusShown = true;
        }
        if (button.hovered && button.actionCode == 0) --counted;
        if ((engine.clickState == 1 && button.hovered) || keyMatches)
            RunAction(engine, button.buttonClass, button.actionCode, button);
    }

    if (engine.clickState == 1 && counted == 0 && InPageArea(engine, x, y)) {
        const Rect& area = engine.pageArea.window;
        // The middle is computed in 64 bits so the difference cannot overflow. For an area from
        // 100 to 700 it is 400: x = 399 goes back, x = 400 goes forward.
        const int64_t half = int64_t{area.left} + (int64_t{area.right} - area.left) / 2;
        const bool moved = x < half ? PreviousPage(engine) : NextPage(engine);
        if (moved) RestartPage(engine);
    }
    engine.lastKey = 0;
    engine.clickState = 2;

    // The page's own status gives way to any hit button with an action code, even one without a
    // status text, and to any button status shown in this call.
    if (counted == 0 && !ownStatusShown && (engine.effectFlags & kEffectText) != 0) {
        if (PageEntry* page = CurrentPageEntry(engine))
            ShowStatusText(engine, page->status, page->statusEncoding);
    }
}

void AnimateButtons(Engine& engine) {
    const uint32_t tick = StepTick(engine);
    const int32_t count = std::clamp(engine.buttonCount, 0, kButtonLimit);
    for (int32_t i = 0; i < count; ++i) {
        Button& b = engine.buttons[i];
        // Buttons of a class other than 0 follow the mouse: when left they run back one frame per
        // call, with no delay, down to firstFrame. Class 0 ignores hovering and plays on its own.
        if (!b.hovered && b.buttonClass != 0) {
            if (b.currentFrame > b.firstFrame) --b.currentFrame;
        } else if (b.currentFrame < b.lastFrame) {
            // p2 sets the delay between frames on the way up.
            if (TickGate(tick, TickAfter(b.nextStep, b.p2), b.nextStep)) ++b.currentFrame;
        } else if (b.buttonClass == 0) {
            if (TickGate(tick, TickAfter(b.nextStep, b.p3), b.nextStep)) b.currentFrame = 1;
        }
    }
}

// Only class 1 acts. The page is restarted only when the move or the opening succeeded, so a
// failed one leaves the current page running.
void RunAction(Engine& engine, int32_t buttonClass, int32_t actionCode, Button& button) {
    if (buttonClass != 1) return;
    switch (actionCode) {
        case kActionNextPage:
            if (NextPage(engine)) RestartPage(engine);
            break;
        case kActionPreviousPage:
            if (PreviousPage(engine)) RestartPage(engine);
            break;
        case kActionOpenDocument:
            if (OpenDocument(engine, button.data, button.absolute) != 0) RestartPage(engine);
            break;
        case kActionBack:
            // The bottom document is never popped, so one always remains to show.
            if (engine.documents.count > 1) {
                PopDocument(engine);
                RestartPage(engine);
            }
            break;
        case kActionPlayModule:
            PlayLibraryMusic(engine, button.data, OwnMusic::Replace, MusicKind::Module);
            break;
        case kActionExit: {
            // The first request runs the exit script in place of closing; a second one, or a
            // missing script, closes the window.
            if (engine.exitRequested) {
                RequestWindow(engine, WindowAction::Close);
                break;
            }
            // Set before the script runs, so an exit action reached from then on closes the window
            // and does not start the script again.
            engine.exitRequested = true;
            // Kept for the rest of the run: buttons and pictures it makes refer to its tags.
            engine.exitScript = LoadText(engine, "end.txt", engine.exitEncoding);
            if (!engine.exitScript) {
                RequestWindow(engine, WindowAction::Close);
                break;
            }
            RunScriptText(engine, TextOf(engine.exitScript), engine.exitEncoding);
            break;
        }
        case kActionPlayStream:
            PlayLibraryMusic(engine, button.data, OwnMusic::Replace, MusicKind::Stream);
            break;
        case kActionMinimise:
            RequestWindow(engine, WindowAction::Minimise);
            break;
        case kActionFullScreen:
            RequestWindow(engine, WindowAction::ToggleFullScreen);
            break;
        case kActionPauseMusic:
            ToggleMusicPause(engine);
            break;
        case kActionLoadScrollerText:
            LoadScrollerText(engine, button.data);
            break;
        default:
            break;
    }
}

}  // namespace kel
