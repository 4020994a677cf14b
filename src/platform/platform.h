// The operating-system layer the engine runs over: one window with a 1280 x 1024
// client area, input events, a millisecond tick, display modes and the audio device.
// Two implementations: SDL2 for a real display, and a headless one with a virtual
// clock and scripted input, which the tests and `kel --headless` use.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

class AudioDevice;     // src/platform/audio.h
class BackgroundWork;  // src/platform/worker.h

constexpr int32_t kClientWidth = 1280;
constexpr int32_t kClientHeight = 1024;
constexpr const char* kWindowTitle = "KEL Invitation 2008";

// Window commands, as the window procedure receives them.
constexpr int32_t kCommandHelp = 104;        // Alt+? and Alt+/; does nothing
constexpr int32_t kCommandExit = 105;        // closes the window
constexpr int32_t kCommandRestart = 106;     // Ctrl+R: starts the presentation afresh
constexpr int32_t kCommandFullScreen = 107;  // Alt+Enter: into full screen or back

// Windows virtual-key codes that scripts write as numbers (`key=39`).
namespace vk {
constexpr int32_t Back = 0x08;
constexpr int32_t Tab = 0x09;
constexpr int32_t Clear = 0x0C;
constexpr int32_t Return = 0x0D;
constexpr int32_t Shift = 0x10;
constexpr int32_t Control = 0x11;
constexpr int32_t Menu = 0x12;
constexpr int32_t Pause = 0x13;
constexpr int32_t Capital = 0x14;
constexpr int32_t Escape = 0x1B;
constexpr int32_t Space = 0x20;
constexpr int32_t Prior = 0x21;  // page up
constexpr int32_t Next = 0x22;   // page down
constexpr int32_t End = 0x23;
constexpr int32_t Home = 0x24;
constexpr int32_t Left = 0x25;
constexpr int32_t Up = 0x26;
constexpr int32_t Right = 0x27;
constexpr int32_t Down = 0x28;
constexpr int32_t Insert = 0x2D;
constexpr int32_t Delete = 0x2E;
constexpr int32_t Digit0 = 0x30;   // '0'..'9' are 0x30..0x39
constexpr int32_t LetterA = 0x41;  // 'A'..'Z' are 0x41..0x5A
constexpr int32_t Numpad0 = 0x60;  // keypad 0..9 are 0x60..0x69
constexpr int32_t Multiply = 0x6A;
constexpr int32_t Add = 0x6B;
constexpr int32_t Separator = 0x6C;
constexpr int32_t Subtract = 0x6D;
constexpr int32_t Decimal = 0x6E;
constexpr int32_t Divide = 0x6F;
constexpr int32_t F1 = 0x70;  // F1..F12 are 0x70..0x7B
constexpr int32_t F11 = 0x7A;
constexpr int32_t NumLock = 0x90;
}  // namespace vk

enum class EventKind : uint8_t {
    MouseMove,    // x, y in client coordinates
    LeftButton,   // button down; x, y where it happened
    RightButton,  // button down; x, y where it happened
    Key,          // key down; key is the virtual-key code
    Command,      // command (104 from the accelerators, 105 to close)
    Minimised,    // the user minimised the window
    Restored,     // the window came back from minimised
    Maximised,    // the user maximised the window (asks for full screen)
    Quit,         // the window is closing (close button, end of a headless run)
};

struct PlatformEvent {
    EventKind kind = EventKind::MouseMove;
    int32_t x = 0;
    int32_t y = 0;
    int32_t key = 0;
    int32_t command = 0;
};

// A display mode, or a request for one: `fields` says which of width, height and
// bits per pixel a request names; a request naming none asks for no particular
// mode and full screen then uses the desktop as it is.
struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
    uint32_t fields = 0;
};
constexpr uint32_t kModeBitsPerPixel = 0x40000;
constexpr uint32_t kModeWidth = 0x80000;
constexpr uint32_t kModeHeight = 0x100000;

enum class WindowStyle : uint8_t {
    Captioned,   // a normal window with a title bar, scaled down where the desktop is smaller
    Borderless,  // a pop-up at (0, 0) covering the client area
};

// An area of the desktop or of a window; x, y is its top-left corner.
struct ScreenRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const ScreenRect&) const = default;
};

// ---- How the 1280 x 1024 frame reaches a window of any size ----

// Where the frame lies in an output of `width` x `height` pixels: centred, the aspect
// kept, black bars beside it. Once the output holds two or more whole copies it is a
// whole multiple, so it stays pixel-sharp; empty for an empty output.
ScreenRect FitFrame(int32_t width, int32_t height);

// Whether a fitted frame shows each frame pixel as a whole square (1x, 2x, ...), which
// needs no filtering; every other size is filtered.
bool IsWholeMultiple(const ScreenRect& frame);

// A window as mouse positions and its drawable see it: `width` x `height` in window
// coordinates, `pixelWidth` x `pixelHeight` pixels (twice as many on a screen scaled 2x).
struct WindowView {
    int32_t width = kClientWidth;
    int32_t height = kClientHeight;
    int32_t pixelWidth = kClientWidth;
    int32_t pixelHeight = kClientHeight;
};

// The frame point under window point (x, y): the frame pixel whose area holds the
// centre of that point. False on the bars and outside the window.
bool WindowToFrame(const WindowView& view, int32_t x, int32_t y, int32_t& frameX, int32_t& frameY);

// Window decorations around the client area, as the window manager draws them.
struct Borders {
    int32_t top = 0;
    int32_t left = 0;
    int32_t bottom = 0;
    int32_t right = 0;
};

// The client area of the window on a desktop whose usable area is `usable`: the frame
// at `scale` times its size with its decorations at the area's top-left corner where
// that fits; otherwise the largest fitted size that does, centred.
ScreenRect PlaceWindow(const ScreenRect& usable, const Borders& borders, int32_t scale);

// A frame to show: 32-bit pixels, bytes B, G, R, A in memory, rows top-down;
// stride counts pixels. The fourth byte is ignored.
struct FrameView {
    const uint32_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
};

// A rectangle of the frame that changed since the frame presented before.
struct FrameRect {
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;

    virtual DisplayMode DesktopMode() = 0;
    // The desktop less its panels and docks, in window coordinates.
    virtual ScreenRect UsableArea() = 0;
    // Creates the one window, titled "KEL Invitation 2008": a 1280 x 1024 client area at
    // (0, 0), or as PlaceWindow fits it into a smaller usable area. It is resizable and
    // shows the frame as FitFrame places it.
    virtual bool CreateWindow(WindowStyle style) = 0;
    virtual void SetWindowTitle(std::string_view title) = 0;
    virtual void DestroyWindow() = 0;
    virtual bool WindowOpen() const = 0;
    // Shows the frame. `changed` names the only rectangles that differ from the frame
    // presented before; empty: all of it. The platform shows its last frame again by
    // itself when the window is exposed, resized or switched to full screen.
    virtual void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) = 0;

    // Next pending event; false when none is waiting.
    virtual bool PollEvent(PlatformEvent& event) = 0;
    // Millisecond tick count, as the frame clock reads it.
    virtual uint32_t Tick() = 0;
    // Calendar time in seconds since 1970, as the countdown reads it.
    virtual int64_t CalendarTime() = 0;
    // Blocks until the tick reaches `dueTick` or an event arrives; the headless
    // platform ends its current frame here and moves its clock to the next one.
    virtual void WaitForFrame(uint32_t dueTick) = 0;

    virtual void Minimise() = 0;
    // Whether EnterFullScreen would succeed with this request.
    virtual bool TestFullScreen(const DisplayMode& request) = 0;
    // Full screen covers the whole screen at its own mode, the frame fitted into it.
    virtual bool EnterFullScreen(const DisplayMode& request) = 0;
    // Back to the window as it was before full screen.
    virtual void LeaveFullScreen() = 0;
    // Puts the desktop mode back without touching the window (minimising in full screen).
    virtual void RestoreDesktopMode() = 0;

    // Tells the user about a fatal error; works before a window exists.
    virtual void ShowMessageBox(std::string_view title, std::string_view text) = 0;

    // The audio device the music plays through; null when there is none.
    AudioDevice* Audio() const { return audio_; }
    void AttachAudio(AudioDevice* device) { audio_ = device; }
    // Where work away from the frame runs; null: it is done when it is needed.
    BackgroundWork* Work() const { return work_; }
    void AttachWork(BackgroundWork* work) { work_ = work; }

  private:
    AudioDevice* audio_ = nullptr;
    BackgroundWork* work_ = nullptr;
};

// The SDL2 platform; null with a one-line reason in `error` when SDL's video
// cannot start.
std::unique_ptr<Platform> CreateSdlPlatform(std::string& error);

// The platform of a web page (the web build only): the frame on the page's canvas,
// fitted into the viewport; closing or minimising ends the presentation with a quiet
// screen, since a page cannot close itself.
std::unique_ptr<Platform> CreateBrowserPlatform(std::string& error);

// SDL keycode to a Windows virtual-key code; 0 for keys scripts cannot name.
int32_t VirtualKeyFromSdl(int32_t sdlKeycode);

// ---- Headless runs ----

// One line of an input script: "<frame> <verb> [arguments]", `#` starts a comment.
struct ScriptedEvent {
    int32_t frame = 0;
    PlatformEvent event;
};

// Parses an input script into events ordered by frame (lines of one frame keep
// their order). False with a one-line message naming the line on bad input.
bool ParseInputScript(std::string_view text, std::vector<ScriptedEvent>& events,
                      std::string& error);

struct HeadlessSettings {
    int32_t frames = 1;        // the run ends after this many frames
    uint32_t msPerFrame = 21;  // virtual clock step per frame
    uint32_t startMs = 60000;  // tick of frame 1; any value above the 20 ms gate behaves alike
    int64_t epoch = 0;         // calendar seconds at frame 1
    std::vector<ScriptedEvent> input;
    DisplayMode desktop{1920, 1200, 32, kModeBitsPerPixel | kModeWidth | kModeHeight};
    ScreenRect usable;            // empty: the whole desktop
    bool fullScreenWorks = true;  // false: the display refuses every full-screen request
    // Set from outside (a signal handler): the run ends with the frame then running.
    const std::atomic<int>* stop = nullptr;
};

// Which frames a headless run writes as PNG pictures, counting from 1.
struct CaptureSettings {
    std::string folder;
    int32_t every = 0;        // every Nth frame when above 0
    std::vector<int32_t> at;  // and these frames
    bool Wants(int32_t frame) const;
};

// Receives every frame of a headless run as it ends, the frame that closed the
// window included; false stops the run after this frame.
class FrameSink {
  public:
    virtual ~FrameSink() = default;
    virtual bool TakeFrame(int32_t frame, const FrameView& view) = 0;
};

// What the headless platform was asked to do, for tests to inspect.
struct HeadlessLog {
    int32_t windowsCreated = 0;
    WindowStyle style = WindowStyle::Borderless;
    std::string title = kWindowTitle;
    int32_t presents = 0;
    int64_t presentedPixels = 0;           // summed over every present's rectangles
    std::vector<FrameRect> lastPresented;  // the last present's rectangles, clipped
    int32_t minimises = 0;
    int32_t fullScreenEntries = 0;
    int32_t fullScreenLeaves = 0;
    int32_t desktopRestores = 0;
    std::vector<std::string> messages;
};

// No window, a virtual clock and scripted input. A frame is one pass of the main
// loop: it begins with the events the input script names for it and ends in
// WaitForFrame, which advances the clock by `msPerFrame`. After the last frame it
// reports Quit. Tests may drive it by hand through the extra operations.
class HeadlessPlatform : public Platform {
  public:
    explicit HeadlessPlatform(HeadlessSettings settings = {});

    DisplayMode DesktopMode() override;
    ScreenRect UsableArea() override;
    bool CreateWindow(WindowStyle style) override;
    void SetWindowTitle(std::string_view title) override;
    void DestroyWindow() override;
    bool WindowOpen() const override { return windowOpen_; }
    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override;
    bool PollEvent(PlatformEvent& event) override;
    uint32_t Tick() override;
    int64_t CalendarTime() override;
    void WaitForFrame(uint32_t dueTick) override;
    void Minimise() override;
    bool TestFullScreen(const DisplayMode& request) override;
    bool EnterFullScreen(const DisplayMode& request) override;
    void LeaveFullScreen() override;
    void RestoreDesktopMode() override;
    void ShowMessageBox(std::string_view title, std::string_view text) override;

    // The frame now running, from 1.
    int32_t Frame() const { return frame_; }
    bool Finished() const { return stopped_ || frame_ > settings_.frames; }
    void SetTick(uint32_t tick) { tick_ = tick; }
    void PushEvent(const PlatformEvent& event) { pending_.push_back(event); }
    // Writes the frames `capture` asks for when each frame ends; a write that fails stops
    // the run after its frame, and CaptureOk is false from then on, CaptureError saying why.
    void SetCapture(CaptureSettings capture) { capture_ = std::move(capture); }
    bool CaptureOk() const { return captureOk_; }
    const std::string& CaptureError() const { return captureError_; }
    // Hands each frame to `sink` (none: null) when it ends, after its picture is written.
    void SetFrameSink(FrameSink* sink) { sink_ = sink; }
    // The last presented frame, 1280 x 1024 packed; empty before the first present.
    const std::vector<uint32_t>& Screen() const { return screen_; }
    const HeadlessLog& Log() const { return log_; }

  private:
    void QueueFrameInput();
    void EndFrame();
    FrameView ShownFrame();

    HeadlessSettings settings_;
    CaptureSettings capture_;
    HeadlessLog log_;
    std::vector<PlatformEvent> pending_;
    size_t pendingNext_ = 0;
    size_t inputNext_ = 0;
    std::vector<uint32_t> screen_;
    std::vector<uint32_t> black_;  // shown before the first present
    FrameSink* sink_ = nullptr;
    uint32_t tick_ = 0;
    int32_t frame_ = 1;
    bool windowOpen_ = false;
    bool windowCreated_ = false;
    bool fullScreen_ = false;
    bool captureOk_ = true;
    std::string captureError_;
    bool stopped_ = false;
    int32_t endedFrame_ = 0;
};

// Writes 32-bit B, G, R, A pixels as an opaque RGB PNG (alpha is not part of the
// picture: text leaves it at 0), beside `path` first and renamed over it when complete.
// False when the file cannot be written, with a one-line reason in `error` if given.
bool WritePng(const std::string& path, const FrameView& frame, std::string* error = nullptr);

// "frame-000001.png" for frame 1.
std::string CaptureFileName(int32_t frame);

}  // namespace kel
