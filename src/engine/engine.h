// The engine's whole process-wide state in one object. Tables have their fixed
// sizes and are allocated once with the Engine; nothing here grows. Tests create
// an Engine fresh over a headless platform and a small archive.
//
// Text positions (page starts, tags, cursors) point into text buffers that a
// Document, the TimedScript or an effect owns; they stay valid while that text is
// loaded. Pictures are Surfaces owned through std::unique_ptr.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/encoding.h"
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "gfx/text.h"
#include "platform/platform.h"
#include "platform/worker.h"
#include "tag/tag.h"

namespace kel {

// Where a loaded text's characters begin.
inline char* TextOf(const std::unique_ptr<uint8_t[]>& text) {
    return reinterpret_cast<char*>(text.get());
}

class EntrySource;   // archive/archive.h
struct MusicSystem;  // music/music.h: library channels, replayer, wave-out device

inline constexpr int kDocumentLimit = 64;
inline constexpr int kButtonLimit = 64;
inline constexpr int kResourceSlotCount = 100;
inline constexpr int kPageEntryCount = 64;
inline constexpr int kImagePlacementLimit = 16;
inline constexpr int kWordBufferSize = 512;
inline constexpr int kLetterTableSize = 512;
inline constexpr int kStatusTextSize = 68;  // a status text and its terminator

// Zero-terminated script text as the entry source hands it out (one extra zero byte).
using TextBuffer = std::unique_ptr<uint8_t[]>;

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// ---- documents -----------------------------------------------------------------

enum ResourceKind : int32_t { kResourcePicture = 1, kResourceBlock = 2 };

// A decoded picture as resource tables hold it: every table naming the same entry holds
// the same one, freed with the last of them.
using SharedPicture = std::shared_ptr<const Surface>;

struct ResourceSlot {
    SharedPicture handle;  // set: the slot is in use
    char name[64] = {};
    int32_t kind = 0;
};

// Filled from the first slot without gaps; the first empty handle ends every scan.
using ResourceTable = std::array<ResourceSlot, kResourceSlotCount>;

struct PageEntry {
    char* start = nullptr;  // where the page begins in the document text; none: no such page
    char status[kStatusTextSize] = {};
    TextEncoding statusEncoding = TextEncoding::Windows1252;  // of the text ARTICLE read it from
    int32_t colour = 0;                                       // 0xRRGGBB
    int32_t colourIncrement = 0;
    int32_t font = 0;
    int32_t columns = 0;
};

struct ImagePlacement {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    const char* tag = nullptr;
    int32_t align = 0;  // 1 picture at the left of the text, 2 at the right
};

struct Document {
    int32_t page = 0;
    uint8_t laidOut = 0;
    int32_t imageCount = 0;
    int32_t shown = 0;
    int32_t replaceOnOpen = 0;
    char name[128] = {};
    std::unique_ptr<ResourceTable> resources;
    std::unique_ptr<std::array<ImagePlacement, kImagePlacementLimit>> images;
    std::array<PageEntry, kPageEntryCount> pages{};
    uint32_t musicChannel = 0;
    // File bytes of music this document started, shared with the channel that plays them.
    std::shared_ptr<uint8_t[]> musicData;
    size_t musicDataSize = 0;
    int32_t ahxStarted = 0;
    TextBuffer text;                                    // owns what pages[0].start points at
    TextEncoding encoding = TextEncoding::Windows1252;  // of the text and every page status
    // The ARTICLE tag whose columns took effect on a first visit: later passes, which skip
    // first-visit commands, switch to its columns at the same place.
    const char* articleTag = nullptr;
    int32_t articleColumns = 0;
};

struct DocumentStack {
    std::array<std::unique_ptr<Document>, kDocumentLimit> entries;
    int32_t count = 0;
};

// ---- commands ------------------------------------------------------------------

struct TimedScript {
    TextBuffer text;  // none while no timed script runs
    TextEncoding encoding = TextEncoding::Windows1252;
    const char* cursor = nullptr;
    int32_t delay = 0;
    int32_t countdown = 0;
    int32_t waitForSlideshow = 0;
};

// ---- buttons -------------------------------------------------------------------

enum ActionCode : int32_t {
    kActionNone = 0,
    kActionNextPage = 1,
    kActionPreviousPage,
    kActionOpenDocument,
    kActionBack,
    kActionPlayModule,
    kActionExit,
    kActionPlayStream,
    kActionMinimise,
    kActionFullScreen,
    kActionPauseMusic,
    kActionLoadScrollerText,
};

struct Button {
    int32_t left = 0;  // hit rectangle in window coordinates, edges included
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int32_t imageX = 0;  // window coordinates for global buttons, page coordinates otherwise
    int32_t imageY = 0;
    int32_t colour = 0;  // 0xRRGGBB
    int32_t activeColour = 0;
    char text[76] = {};
    char status[kStatusTextSize] = {};
    int32_t font = 0;
    int32_t buttonClass = 0;  // the script's "class"
    int32_t actionCode = 0;
    char src[64] = {};
    char data[68] = {};
    int32_t key = 0;
    int32_t frames = 0;
    int32_t firstFrame = 0;
    int32_t lastFrame = 0;
    int32_t currentFrame = 0;
    int32_t p1 = 0;
    int32_t p2 = 0;
    int32_t p3 = 0;
    int32_t nextStep = 0;
    uint8_t hovered = 0;
    const char* tag = nullptr;
    uint8_t absolute = 0;
    uint8_t backImage = 0;
    uint8_t transparent = 0;
    int32_t transparentColour = 0;
    int16_t lastDrawnFrame = 0;
    TextEncoding encoding = TextEncoding::Windows1252;  // of text and status, as the tag's
    int8_t lastDrawnHover = -1;  // hovered when last drawn; -1 before the first time
};

// ---- surfaces and composition -------------------------------------------------

enum EffectFlag : int32_t {
    kEffectScroll = 1,
    kEffectSlideshow = 2,
    kEffectJumpy = 4,
    kEffectText = 8,
    kEffectExit = 16,
};

struct PageArea {
    Rect window{0, 0, kClientWidth, kClientHeight};
    Rect page{0, 0, kClientWidth, kClientHeight};  // 0, 0, width, height
};

// ---- article layout ------------------------------------------------------------

struct WordEntry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t length = 0;
    int32_t x = 0;
    const char* text = nullptr;
    const char* tag = nullptr;
    Button* button = nullptr;
    int32_t font = 0;
    int32_t colour = 0;
};

// What the last layout pass was, so that a forced pass which could only draw the page
// again as it stands is left out.
struct LayoutMemory {
    const Document* document = nullptr;
    int32_t page = -1;
    uint32_t commandsAfter = 0;  // Engine::commandsRun as it ended
    // A forced pass whose tags only lay the page out and which changed none of its text:
    // run again over the same inputs, it comes out the same.
    bool repeatable = false;
    // Where the background was written since the pass copied it.
    bool backgroundAll = true;
    RectList backgroundWritten;
};

// ---- status line and countdown -------------------------------------------------

struct StatusArea {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    int16_t font = 0;
    int32_t colour = 0;
};

inline constexpr int kCountdownTextSize = 128;

struct CountdownArea {
    int32_t x = 0;
    int32_t y = 0;
    int16_t font = 0;
    int32_t colour = 0;
    // TIME's optional at, lasts, during and after; these defaults are the 2008 party's.
    int64_t target = 1217059219;  // 2008-07-26 08:00:19 UTC
    int64_t lasts = 691200;       // eight days
    char during[kCountdownTextSize] = "In progress ...";
    char after[kCountdownTextSize] = "End ...";
    TextEncoding encoding = TextEncoding::Windows1252;  // of during and after
};

// The last calendar second taken through the local calendar, and what came back: the
// conversion reads the zone's files, so it runs once a second, not once a frame.
struct LocalTimeMemo {
    int64_t calendar = INT64_MIN;
    int64_t converted = 0;
};

// Stands for a status text that has gone with its document: equal to no live text.
inline constexpr char kStaleStatusText[] = "";

// ---- effects -------------------------------------------------------------------

struct ScrollerState {
    TextBuffer text;
    const char* cursor = nullptr;                       // in text or in insertedText
    TextBuffer insertedText;                            // loaded by button action 11
    TextEncoding encoding = TextEncoding::Windows1252;  // of text
    TextEncoding insertedEncoding = TextEncoding::Windows1252;
    int16_t countdown = 0;
    int16_t speed = 0;
    int16_t backmove = 0;
    Rect textBox;  // 0, 0, sizex, sizey
    int16_t font = 0;
    int32_t colour = 0;
    Surface workSurface;  // made on the first frame
    Surface outputSurface;
    int16_t lineHeight = 0;
    Picture image;
    int32_t imageWidth = 0;
    int32_t imageHeight = 0;
    int16_t imageRows = 0;
    int32_t x = 0;
    int32_t y = 0;
    bool moved = true;  // the work surface changed since the last draw onto the back buffer
};

struct JumpyState {
    TextBuffer text;
    const char* cursor = nullptr;
    TextEncoding encoding = TextEncoding::Windows1252;
    int32_t x = 0;
    int32_t y = 0;
    int32_t sizex = 0;
    int32_t sizey = 0;
    int16_t speed = 0;
    int16_t font = 0;
    int32_t colour = 0;
    int16_t countdown = 0;
    int16_t charwidth = 0;
    int32_t gforce = 0;
    int32_t gforcex = 0;
};

struct JumpyLetter {
    float x = 0;
    float height = 0;
    float accel = 0;
    float vy = 0;
    char32_t character = 0;  // a code point; 0: a free entry, which ends the list
    int16_t font = 0;
    int32_t colour = 0;
};

// What a draw of the slideshow shows after a step: whether a slide, at which level, and
// which slide (SlideshowState::slideSerial when it was shown).
struct SlideView {
    bool shown = false;
    int32_t alpha = 0;
    uint32_t serial = 0;
    bool operator==(const SlideView&) const = default;
};

// A letter as the last jumpy step left it to be shown: the draw puts exactly this.
struct ShownLetter {
    int32_t x = 0;  // window x and baseline y
    int32_t y = 0;
    char32_t character = 0;
    int16_t font = 0;
    int32_t colour = 0;
};

struct SlideshowState {
    TextBuffer text;
    const char* cursor = nullptr;
    Picture slide;
    int32_t x = 0;
    int32_t y = 0;
    int32_t sizex = 0;
    int32_t sizey = 0;
    int32_t lastChange = 0;
    int32_t delay = 0;
    int32_t alpha = 0;
    int32_t slideX = 0;
    int32_t slideY = 0;
    int32_t slideWidth = 0;
    int32_t slideHeight = 0;
    int32_t fadingOut = 0;
    int32_t repeat = 0;
    int32_t deleteBackground = 0;
    int32_t fit = 0;  // slides larger than the box are scaled down into it
    int32_t finished = 0;
    int32_t colour = 0;
    // The picture of the line after the current one, decoded as background work while the
    // current slide shows, so a change does not stall its frame. Taken back with the state.
    BackgroundTask next;
    char nextName[kTokenCapacity] = {};
    // A change fell due before its picture was decoded: it waits, the box empty, and
    // happens at the first step after the decode.
    int32_t awaiting = 0;
    // Steps advance, draws show these: the layer over the frame, and the scroller's
    // backdrop, each after its own advance; layerDrawn is the layer as last drawn.
    uint32_t slideSerial = 0;  // counts the slides taken and let go
    SlideView layer;
    SlideView backdrop;
    SlideView layerDrawn;
};

// ---- pictures ------------------------------------------------------------------

// What the pictures of resource tables may take at once: four of the largest a picture
// may be. Past it a picture is not shown, and authoring mode names it.
inline constexpr int64_t kPictureBudgetBytes = int64_t{256} << 20;

// Bytes held by the shared pictures. Each picture's deleter gives its bytes back here,
// so it outlives the engine when a picture does; atomic, as the last holder may let go
// on any thread.
struct PictureMemory {
    std::atomic<int64_t> bytes{0};
    std::atomic<uint64_t> frees{0};  // pictures given back so far
};

// The pictures of resource tables by entry (the lookup name): one that is already
// decoded, for a document below, the configuration or the timed script, is taken from
// here instead of being decoded again.
struct PictureStore {
    std::map<std::string, std::weak_ptr<const Surface>, std::less<>> byEntry;
    std::shared_ptr<PictureMemory> memory = std::make_shared<PictureMemory>();
    int64_t budget = kPictureBudgetBytes;
    // Entries refused for the budget, not decoded again before a picture is given back.
    std::set<std::string, std::less<>> refused;
    uint64_t refusedAtFrees = 0;
    uint64_t refusals = 0;    // pictures refused for the budget so far
    std::string lastRefusal;  // why the last one was
};

// ---- what the last frame drew ---------------------------------------------------

// Where the layers of the last composed frame wrote, so that the next frame composes and
// presents only what changed.
struct FrameMemory {
    bool fullFrames = false;  // every frame composed and presented whole (kel --full-frames)
    bool valid = false;       // the back buffer holds the last frame as composed
    int32_t flags = 0;
    PixelRect page;
    PixelRect status;
    bool statusShown = false;
    bool fading = false;  // a fade ran: the frame after it copies the layers exactly
    // Under global buttons the page is laid out again on the frame after a fresh layout,
    // which places the captions flowed into its text.
    bool layOutAgain = false;
    // A forced pass due only to global faces drawn under the page redraws only this part of
    // it (the page's coordinates); empty: the whole page.
    PixelRect pageClip;
    PixelRect scroller;  // what each layer wrote last frame
    // Where the scroller's last draw showed (empty: nothing) and whether the slideshow
    // showed under its text, so that a scroller standing still is not drawn again.
    PixelRect scrollerBox;
    bool scrollerOverSlides = false;
    PixelRect countdown;
    PixelRect jumpy;
    PixelRect slideshow;
    PixelRect overFrame;  // what the shell drew over the last frame
    char countdownText[kCountdownTextSize] = {};
    int32_t countdownX = 0;
    int32_t countdownY = 0;
    int16_t countdownFont = 0;
    int32_t countdownColour = 0;
    TextEncoding countdownEncoding = TextEncoding::Windows1252;
    // Working lists of one frame, kept here so that no frame allocates.
    RectList dirty;
    RectList written;
    RectList taken;
    FrameRect presented[RectList::kCapacity];
};

// ---- application shell ---------------------------------------------------------

struct Engine;

struct MousePosition {
    int32_t x = 0;
    int32_t y = 0;
};

// What script code may ask of the window, which belongs to the application shell above
// it. With no handler (a test or tool without a shell) window actions do nothing.
enum class WindowAction : uint8_t { Close, Minimise, ToggleFullScreen };
using WindowActionHandler = void (*)(Engine& engine, WindowAction action);

// Authoring mode (kel --dir) only; none for an audience, which sees the presentation alone.
// Told of each picture, font or music entry that fails to load, with the reason.
using LoadFailureHandler = void (*)(Engine& engine, std::string_view entry, std::string_view why);
// Draws over the finished frame just before it is shown.
using FramePainter = void (*)(Engine& engine, Surface& frame);

// What authoring mode shows over the presentation: the check's counts and first lines.
struct AuthoringOverlay {
    std::vector<std::string> lines;  // none: nothing shown
    bool dismissed = false;          // a key was pressed
    std::vector<size_t> shown;       // how much of each line fits, found at its first drawing
};

// ---- the engine ----------------------------------------------------------------

struct Engine {
    Engine(Platform* platform, EntrySource* archive);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Injected services; any may be none in tests that do not need it.
    Platform* platform = nullptr;
    EntrySource* archive = nullptr;
    AudioDevice* audio = nullptr;
    BackgroundWork* work = nullptr;  // none: pictures are decoded when they are needed
    std::shared_ptr<MusicSystem> music;

    // Application shell.
    DisplayMode desktopMode;
    DisplayMode fullScreenMode;  // fields 0: full screen asks for no particular mode
    bool fullScreenActive = false;
    int32_t savedWindowStyle = 0;
    WindowStyle windowStyle = WindowStyle::Borderless;  // as the window was created
    TextBuffer configText;  // the configuration script; global buttons point into it
    TextEncoding configEncoding = TextEncoding::Windows1252;
    int32_t frameClock = 0;          // tick of the last step
    bool frameClockStarted = false;  // a step has run: the clock counts from it
    uint32_t stepTick = 0;           // the running step's tick (engine/tick.h: StepTick)
    bool stepRunning = false;        // between BeginStep and EndStep
    MousePosition mousePosition;
    int32_t clickState = 0;
    int32_t lastKey = 0;
    bool closeRequested = false;    // command 105: the window closes after this frame
    bool restartRequested = false;  // Ctrl+R or a watched change: a fresh engine takes over
    WindowActionHandler windowAction = nullptr;  // set by the shell
    LoadFailureHandler loadFailure = nullptr;    // set by the shell in authoring mode
    // Pictures decoded by engines before this one over the same entries (the checker's,
    // run again at every change); none: every picture is decoded.
    struct PictureCache* pictureCache = nullptr;
    FramePainter overFrame = nullptr;
    AuthoringOverlay overlay;
    std::vector<std::string> loadFailuresNamed;  // each named once

    // Tag readers.
    LastString lastString;

    // Documents and resources.
    DocumentStack documents;
    PictureStore pictures;
    std::unique_ptr<ResourceTable> globalResources;

    // Command interpreter.
    TimedScript timedScript;
    uint32_t commandsRun = 0;  // every command counts, wherever it came from

    // Buttons.
    std::array<Button, kButtonLimit> buttons{};
    int32_t buttonCount = 0;
    int32_t firstPageButton = 0;
    // Set with firstPageButton once the configuration script ran: every later button is
    // a page button, drawn in page coordinates, even when the script made none.
    bool globalButtonsSealed = false;
    bool exitRequested = false;
    TextBuffer exitScript;  // "end.txt" once the exit action ran it
    TextEncoding exitEncoding = TextEncoding::Windows1252;

    // Surfaces and composition.
    Surface backBuffer;
    Surface backgroundSurface;
    Surface statusSurface;
    Surface pageSurface;
    PageArea pageArea;
    int32_t effectFlags = 0;
    int32_t pageFadeLevel = 0;
    int32_t statusFadeLevel = 0;
    // The levels the last step left for the draw; each step shows one and raises the other.
    int32_t pageFadeShown = 0;
    int32_t statusFadeShown = 0;
    Picture pendingBackground;
    FrameMemory frameMemory;

    // Fonts: 16 slots, slot 0 "Tahoma" at 18.
    FontTable fonts;

    // Article layout.
    int32_t penX = 0;
    int32_t penY = 0;
    uint8_t pageBreakRequested = 0;
    std::array<WordEntry, kWordBufferSize> wordBuffer{};
    PageEntry spareStyle;  // the running style while the last page table entry is laid out
    LayoutMemory lastLayout;

    // Status line and countdown.
    StatusArea statusArea;
    CountdownArea countdownArea;
    LocalTimeMemo localTime;
    const char* currentStatusText = nullptr;  // compared by identity
    TextEncoding currentStatusEncoding = TextEncoding::Windows1252;
    char currentStatusCopy[kStatusTextSize] = {};  // its words when drawn, for reused storage

    // Effects.
    ScrollerState scroller;
    JumpyState jumpy;
    std::array<JumpyLetter, kLetterTableSize> letterTable{};
    std::array<ShownLetter, kLetterTableSize> shownLetters{};  // what the draw puts
    int32_t shownLetterCount = 0;
    SlideshowState slideshow;

    // Music.
    uint32_t currentChannel = 0;
};

// ---- state queries -------------------------------------------------------------

// Hands a load failure to the engine's handler, if any.
void ReportLoadFailure(Engine& engine, std::string_view entry, std::string_view why);

// The top document, or none.
Document* CurrentDocument(Engine& engine);
// The entry of the current page, or none.
PageEntry* CurrentPageEntry(Engine& engine);
// The page entry that style changes during a layout pass write into: the entry after
// the current page. None without a current document.
PageEntry* RunningStyle(Engine& engine);
// Loads `name` as text (a zero byte appended); none when it cannot be loaded. Its
// encoding is decided here, once for the whole text (gfx/encoding.h), and a UTF-8
// byte-order mark is dropped before anything reads the text; UTF-16 with its mark is
// read as the same text in UTF-8.
TextBuffer LoadText(Engine& engine, std::string_view name, TextEncoding& encoding);
TextBuffer LoadText(Engine& engine, std::string_view name);
// A loaded text of `size` bytes that starts with a UTF-16 mark, as UTF-8 behind a UTF-8
// mark (`size` updated, room for a terminating zero); any other text as it is.
TextBuffer Utf16AsUtf8Text(TextBuffer text, size_t& size);

}  // namespace kel
