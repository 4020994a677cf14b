// The application shell: start-up, the window procedure, the frame clock, display
// modes and shutdown. Script code reaches the window through the engine's window
// action handler, which ConnectWindowActions points here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace kel {

struct Engine;
class EntrySource;
struct FolderWatcher;

enum class WindowChoice : uint8_t {
    ByDesktop,   // captioned on a desktop larger than the window, borderless otherwise
    Windowed,    // captioned whatever the desktop
    FullScreen,  // as by desktop, then straight into full screen
};

struct StartOptions {
    std::string dataFile = "kel.dat";
    std::string folder;         // when set, entries come from this folder instead
    std::string bundleFile;     // searched first for an appended archive; empty: not searched
    bool watch = false;         // with folder: restart whenever one of its files changes
    std::string startDocument;  // with folder: opened over kel.txt at start
    int32_t startPage = 1;      // of startDocument, from 1
    WindowChoice window = WindowChoice::ByDesktop;
    bool fullFrames = false;  // every frame composed and presented whole, to check the others
};

// The start-up sequence over engine.platform, which must be set. Opens the data file
// (or folder) into `source` and points engine.archive at it. False with a one-line reason when the
// window cannot be created or the data file cannot be opened.
bool StartUp(Engine& engine, const StartOptions& options, std::unique_ptr<EntrySource>& source,
             std::string& error);
bool CreateMainWindow(Engine& engine, WindowStyle style);
// The presentation itself on an open source: configuration, surfaces, first document.
void StartPresentation(Engine& engine, EntrySource& source);
void ShutDown(Engine& engine);

// The window procedure: records input, goes back on the right button, switches
// display modes, closes the window on command 105.
void HandleWindowEvent(Engine& engine, const PlatformEvent& event);
// The frame clock: the engine advances in steps of 21 ms of the tick, whatever the rate
// at which it is called; a caller that falls further behind than the cap drops the rest.
inline constexpr int32_t kStepPeriod = 21;
inline constexpr int32_t kMaxStepsPerFrame = 5;

// One frame at tick `now`, never waiting: the queued input, then every step due by `now`
// (at most kMaxStepsPerFrame), and one composition and present after the last of them
// when any ran. False when the presentation does not go on: the window is gone, a
// restart is asked for, or the watched folder changed. A native loop sleeps until
// NextStepDue between calls; a browser's animation frame calls it as it comes.
bool RunFrame(Engine& engine, uint32_t now, FolderWatcher* watcher = nullptr);
// The steps due by `now`, the last one drawn; returns how many ran. RunFrame without the
// input.
int32_t RunDueSteps(Engine& engine, uint32_t now);
// The tick at which the next step falls due.
uint32_t NextStepDue(const Engine& engine);
// A paint: the steps due by the platform's tick.
void PaintFrame(Engine& engine);
// Frames until the window is gone, sleeping in the platform until each next step is due;
// the desktop mode is back afterwards. Also ends, the window still open, when a restart
// is asked for or the watched folder changes.
void RunMessageLoop(Engine& engine, FolderWatcher* watcher = nullptr);

// Leaves full screen for the window; only meaningful while full screen is active.
void LeaveFullScreen(Engine& engine);

// Gives the engine's script code its way to the window (close, minimise, full screen).
void ConnectWindowActions(Engine& engine);

}  // namespace kel
