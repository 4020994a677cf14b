#include "app/app.h"

#include <algorithm>
#include <chrono>

#include "app/authoring.h"
#include "app/presentation.h"
#include "archive/archive.h"
#include "engine/engine.h"
#include "engine/tick.h"
#include "frame/compose.h"
#include "gfx/text.h"
#include "music/music.h"
#include "platform/worker.h"
#include "script/buttons.h"
#include "script/document.h"
#include "script/script.h"

namespace kel {

namespace {

constexpr uint32_t kAllModeFields = kModeBitsPerPixel | kModeWidth | kModeHeight;

// savedWindowStyle's values; 0 means none saved yet.
int32_t StyleCode(WindowStyle style) {
    return style == WindowStyle::Captioned ? 1 : 2;
}

void EnterFullScreen(Engine& engine) {
    Platform& platform = *engine.platform;
    if (engine.fullScreenActive) return;
    // A display that refuses the mode leaves everything as it was.
    if (!platform.TestFullScreen(engine.fullScreenMode)) return;
    if (!platform.EnterFullScreen(engine.fullScreenMode)) return;
    engine.savedWindowStyle = StyleCode(engine.windowStyle);
    engine.fullScreenActive = true;
}

void Minimise(Engine& engine) {
    Platform& platform = *engine.platform;
    platform.Minimise();
    // fullScreenActive stays set, so the next full-screen action leaves first.
    if (engine.fullScreenActive) platform.RestoreDesktopMode();
}

void ToggleFullScreen(Engine& engine) {
    if (engine.fullScreenActive)
        LeaveFullScreen(engine);
    else
        HandleWindowEvent(engine, {EventKind::Maximised});
}

// F11 is the reader's full-screen key unless the presentation gave it to a button.
bool KeyBelongsToAButton(const Engine& engine, int32_t key) {
    const int32_t count = std::min(engine.buttonCount, kButtonLimit);
    for (int32_t i = 0; i < count; ++i) {
        if (engine.buttons[i].key == key) return true;
    }
    return false;
}

void GoBack(Engine& engine) {
    if (engine.documents.count <= 1) return;
    PopDocument(engine);
    RestartPage(engine);
}

}  // namespace

bool CreateMainWindow(Engine& engine, WindowStyle style) {
    engine.windowStyle = style;
    return engine.platform->CreateWindow(style);
}

bool StartUp(Engine& engine, const StartOptions& options, std::unique_ptr<EntrySource>& source,
             std::string& error) {
    Platform& platform = *engine.platform;
    engine.frameMemory.fullFrames = options.fullFrames;
    engine.desktopMode = platform.DesktopMode();
    engine.fullScreenMode = DisplayMode{};
    WindowStyle style = WindowStyle::Borderless;
    // Both strictly larger: a 1280 x 1024 desktop gets the pop-up and no particular mode.
    if (engine.desktopMode.width > kClientWidth && engine.desktopMode.height > kClientHeight) {
        engine.fullScreenMode = {kClientWidth, kClientHeight, engine.desktopMode.bitsPerPixel,
                                 kAllModeFields};
        style = WindowStyle::Captioned;
    }
    // A desktop too small for the frame gets a captioned window scaled down to fit, so
    // the reader can see all of the frame and move the window.
    const ScreenRect usable = platform.UsableArea();
    if (usable.width > 0 && usable.height > 0 &&
        (usable.width < kClientWidth || usable.height < kClientHeight)) {
        style = WindowStyle::Captioned;
    }
    if (options.window == WindowChoice::Windowed) style = WindowStyle::Captioned;
    if (!CreateMainWindow(engine, style)) {
        error = "cannot create the window";
        return false;
    }
    if (!engine.audio) engine.audio = platform.Audio();
    if (!engine.work) engine.work = platform.Work();

    source = OpenPresentationSource(options, error);
    if (!source) return false;
    StartPresentation(engine, *source);

    if (options.window == WindowChoice::FullScreen) EnterFullScreen(engine);
    return true;
}

void StartPresentation(Engine& engine, EntrySource& source) {
    engine.archive = &source;
    ConnectWindowActions(engine);
    // A restarted presentation names the window afresh (SETENGINE title).
    if (engine.platform) engine.platform->SetWindowTitle(kWindowTitle);
    // Without a device the music runs silently.
    if (!engine.music) engine.music = CreateMusicSystem(engine.audio);
    // Global buttons keep pointers into this text, so it lives until shutdown.
    engine.configText = LoadText(engine, "config.txt", engine.configEncoding);
    if (engine.configText) RunScriptText(engine, TextOf(engine.configText), engine.configEncoding);
    BuildSurfaces(engine);
    SealGlobalButtons(engine);
    OpenDocument(engine, "kel.txt", 0);
}

void ShutDown(Engine& engine) {
    // Waits for a slide being decoded ahead, which reads the entry source.
    engine.slideshow = SlideshowState{};
    engine.backBuffer = Surface{};
    engine.backgroundSurface = Surface{};
    engine.statusSurface = Surface{};
    ShutDownMusic(engine);
    PopAllDocuments(engine);
    if (engine.globalResources) ReleaseResources(*engine.globalResources);
    engine.configText.reset();
    ReleaseFonts(engine.fonts);
}

void HandleWindowEvent(Engine& engine, const PlatformEvent& event) {
    switch (event.kind) {
        case EventKind::MouseMove:
            engine.mousePosition.x = static_cast<uint16_t>(event.x);
            engine.mousePosition.y = static_cast<uint16_t>(event.y);
            break;
        case EventKind::LeftButton:
            engine.clickState = 1;
            break;
        case EventKind::RightButton:
            GoBack(engine);
            break;
        case EventKind::Key:
            if (OverlayTakesKey(engine)) break;  // the key that hides the findings does no more
            if (event.key == vk::F11 && !KeyBelongsToAButton(engine, vk::F11)) {
                ToggleFullScreen(engine);
                break;
            }
            engine.lastKey = event.key;
            break;
        case EventKind::Command:
            // 104 (the accelerators) does nothing.
            if (event.command == kCommandRestart) engine.restartRequested = true;
            if (event.command == kCommandFullScreen) ToggleFullScreen(engine);
            if (event.command == kCommandExit && engine.platform->WindowOpen()) {
                engine.platform->DestroyWindow();
            }
            break;
        case EventKind::Minimised:
            Minimise(engine);
            break;
        case EventKind::Maximised:
            EnterFullScreen(engine);
            break;
        case EventKind::Restored:
            break;
        case EventKind::Quit:
            if (engine.platform->WindowOpen()) engine.platform->DestroyWindow();
            break;
    }
}

namespace {

void RunWindowAction(Engine& engine, WindowAction action) {
    if (engine.platform == nullptr) return;
    switch (action) {
        case WindowAction::Close:
            HandleWindowEvent(engine, {EventKind::Command, 0, 0, 0, kCommandExit});
            break;
        case WindowAction::Minimise:
            HandleWindowEvent(engine, {EventKind::Minimised});
            break;
        case WindowAction::ToggleFullScreen:
            ToggleFullScreen(engine);
            break;
    }
}

}  // namespace

void ConnectWindowActions(Engine& engine) {
    engine.windowAction = RunWindowAction;
}

void LeaveFullScreen(Engine& engine) {
    if (!engine.fullScreenActive) return;
    engine.fullScreenActive = false;
    engine.platform->LeaveFullScreen();
}

namespace {

// One step of the engine at `tick`: the timed script, the layers' steps, the composition
// when `draw`, the buttons, the close request. A step that closes the window draws,
// so its last frame is shown.
void RunStep(Engine& engine, uint32_t tick, bool draw) {
    BeginStep(engine, tick);
    StepTimedScript(engine);
    StepLayers(engine);
    if (draw || (engine.effectFlags & kEffectExit) != 0) ComposeFrame(engine);
    HandleButtons(engine);
    AnimateButtons(engine);
    if (engine.closeRequested) {
        engine.closeRequested = false;
        HandleWindowEvent(engine, {EventKind::Command, 0, 0, 0, kCommandExit});
    }
    EndStep(engine);
}

bool GoesOn(const Engine& engine) {
    return engine.platform->WindowOpen() && !engine.restartRequested;
}

// Background work without a thread of its own gets a slice after each frame: a few
// milliseconds of the time left before the next one, and one at least on a busy machine.
void RunWorkSlice(Engine& engine, uint32_t dueTick) {
    constexpr int32_t kLongestSliceMs = 4;
    if (!engine.work || engine.work->Mode() != WorkMode::Slices) return;
    const auto left = static_cast<int32_t>(dueTick - engine.platform->Tick());
    const int32_t ms = std::clamp(left - 1, 1, kLongestSliceMs);
    engine.work->RunSlices(std::chrono::milliseconds(ms));
}

}  // namespace

int32_t RunDueSteps(Engine& engine, uint32_t now) {
    // The same gate as TickGate's, so a call every 21 ms steps exactly when a frame did.
    const auto ahead = static_cast<int32_t>(
        now - static_cast<uint32_t>(TickAfter(engine.frameClock, kStepPeriod - 1)));
    if (ahead <= 0) return 0;
    const auto behind = static_cast<int32_t>(now - static_cast<uint32_t>(engine.frameClock));
    int32_t steps = behind / kStepPeriod;
    // The clock starts at the first step, wherever the tick count stands then; a caller
    // further behind than the cap drops the rest and goes on from now.
    if (!engine.frameClockStarted || steps > kMaxStepsPerFrame || steps < 1) {
        steps = std::clamp(engine.frameClockStarted ? steps : 1, 1, kMaxStepsPerFrame);
        engine.frameClock = TickAfter(static_cast<int32_t>(now), -steps * kStepPeriod);
        engine.frameClockStarted = true;
    }
    int32_t ran = 0;
    while (ran < steps) {
        engine.frameClock = TickAfter(engine.frameClock, kStepPeriod);
        ++ran;
        RunStep(engine, static_cast<uint32_t>(engine.frameClock), ran == steps);
        if (!GoesOn(engine)) break;
    }
    return ran;
}

uint32_t NextStepDue(const Engine& engine) {
    return static_cast<uint32_t>(TickAfter(engine.frameClock, kStepPeriod));
}

void PaintFrame(Engine& engine) {
    if (engine.platform) RunDueSteps(engine, engine.platform->Tick());
}

bool RunFrame(Engine& engine, uint32_t now, FolderWatcher* watcher) {
    Platform& platform = *engine.platform;
    PlatformEvent event;
    // Events after a restart request belong to the fresh engine.
    while (GoesOn(engine) && platform.PollEvent(event)) HandleWindowEvent(engine, event);
    if (watcher && FolderChanged(*watcher, now)) engine.restartRequested = true;
    if (!GoesOn(engine)) return false;
    if (RunDueSteps(engine, now) > 0) RunWorkSlice(engine, NextStepDue(engine));
    return GoesOn(engine);
}

void RunMessageLoop(Engine& engine, FolderWatcher* watcher) {
    Platform& platform = *engine.platform;
    while (RunFrame(engine, platform.Tick(), watcher)) platform.WaitForFrame(NextStepDue(engine));
    if (!platform.WindowOpen() && engine.fullScreenActive) platform.RestoreDesktopMode();
}

}  // namespace kel
