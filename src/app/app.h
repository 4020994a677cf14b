// The application shell: start-up, the window procedure, the frame clock, display
// modes and shutdown. Other subsystems call TickGate for their own pacing and
// HandleWindowEvent where a message goes to the window (command 105 to close it,
// a minimise request, a maximise request that enters full screen).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace kel {

struct Engine;
class EntrySource;
struct FolderWatcher;

// stamp + interval, wrapping like the tick count instead of overflowing.
constexpr int32_t TickAfter(int32_t stamp, int32_t interval) {
    return static_cast<int32_t>(static_cast<uint32_t>(stamp) + static_cast<uint32_t>(interval));
}

// True when the tick is past `deadline`; then the tick is stored in `stamp`. Pass
// TickAfter(previous stamp, interval) as the deadline: an interval of 20 lets an
// event through at most once per 21 ms. Safe across the tick count's wrap.
bool TickGate(Engine& engine, int32_t deadline, int32_t& stamp);
bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp);

enum class WindowChoice : uint8_t {
    ByDesktop,   // captioned on a desktop larger than the window, borderless otherwise
    Windowed,    // captioned whatever the desktop
    FullScreen,  // as by desktop, then straight into full screen
};

struct StartOptions {
    std::string dataFile = "kel.dat";
    std::string folder;      // when set, entries come from this folder instead
    std::string bundleFile;  // searched first for an appended archive; empty: not searched
    bool watch = false;      // with folder: restart whenever one of its files changes
    WindowChoice window = WindowChoice::ByDesktop;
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
// A paint: one frame when the frame clock's gate opens.
void PaintFrame(Engine& engine);
// Events and frames until the window is gone; the desktop mode is back afterwards. Also
// ends, the window still open, when a restart is asked for or the watched folder changes.
void RunMessageLoop(Engine& engine, FolderWatcher* watcher = nullptr);

// Leaves full screen for the window; only meaningful while full screen is active.
void LeaveFullScreen(Engine& engine);

}  // namespace kel
