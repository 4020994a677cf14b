#include <SDL.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <span>
#include <vector>

#include "platform/platform.h"
#include "platform/system.h"
#include "platform/x11_desktop.h"

namespace kel {

int32_t VirtualKeyFromSdl(int32_t sdlKeycode) {
    const SDL_Keycode key = sdlKeycode;
    if (key >= SDLK_a && key <= SDLK_z) return vk::LetterA + (key - SDLK_a);
    if (key >= SDLK_0 && key <= SDLK_9) return vk::Digit0 + (key - SDLK_0);
    if (key >= SDLK_F1 && key <= SDLK_F12) return vk::F1 + (key - SDLK_F1);
    if (key >= SDLK_KP_1 && key <= SDLK_KP_9) return vk::Numpad0 + 1 + (key - SDLK_KP_1);
    switch (key) {
        case SDLK_BACKSPACE:
            return vk::Back;
        case SDLK_TAB:
            return vk::Tab;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            return vk::Return;
        case SDLK_ESCAPE:
            return vk::Escape;
        case SDLK_SPACE:
            return vk::Space;
        case SDLK_PAGEUP:
            return vk::Prior;
        case SDLK_PAGEDOWN:
            return vk::Next;
        case SDLK_END:
            return vk::End;
        case SDLK_HOME:
            return vk::Home;
        case SDLK_LEFT:
            return vk::Left;
        case SDLK_UP:
            return vk::Up;
        case SDLK_RIGHT:
            return vk::Right;
        case SDLK_DOWN:
            return vk::Down;
        case SDLK_INSERT:
            return vk::Insert;
        case SDLK_DELETE:
            return vk::Delete;
        case SDLK_KP_0:
            return vk::Numpad0;
        case SDLK_KP_MULTIPLY:
            return vk::Multiply;
        case SDLK_KP_PLUS:
            return vk::Add;
        case SDLK_KP_MINUS:
            return vk::Subtract;
        case SDLK_KP_PERIOD:
            return vk::Decimal;
        case SDLK_KP_DIVIDE:
            return vk::Divide;
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
            return vk::Shift;
        case SDLK_LCTRL:
        case SDLK_RCTRL:
            return vk::Control;
        case SDLK_PAUSE:
            return vk::Pause;
        case SDLK_CAPSLOCK:
            return vk::Capital;
        case SDLK_NUMLOCKCLEAR:
            return vk::NumLock;
        // The punctuation keys of a US layout, under their Windows codes.
        case SDLK_SEMICOLON:
            return 0xBA;
        case SDLK_EQUALS:
            return 0xBB;
        case SDLK_COMMA:
            return 0xBC;
        case SDLK_MINUS:
            return 0xBD;
        case SDLK_PERIOD:
            return 0xBE;
        case SDLK_SLASH:
            return 0xBF;
        case SDLK_BACKQUOTE:
            return 0xC0;
        case SDLK_LEFTBRACKET:
            return 0xDB;
        case SDLK_BACKSLASH:
            return 0xDC;
        case SDLK_RIGHTBRACKET:
            return 0xDD;
        case SDLK_QUOTE:
            return 0xDE;
        default:
            return 0;
    }
}

namespace {

class SdlPlatform final : public Platform {
  public:
    ~SdlPlatform() override {
        DestroyWindow();
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    DisplayMode DesktopMode() override {
        SDL_DisplayMode mode{};
        if (SDL_GetDesktopDisplayMode(0, &mode) != 0) return {};
        return {mode.w, mode.h, BitsPerPixel(mode.format),
                kModeBitsPerPixel | kModeWidth | kModeHeight};
    }

    ScreenRect UsableArea() override {
        SDL_Rect area{};
        if (SDL_GetDisplayUsableBounds(0, &area) != 0 && SDL_GetDisplayBounds(0, &area) != 0) {
            return {};
        }
        return {area.x, area.y, area.w, area.h};
    }

    bool CreateWindow(WindowStyle style) override {
        if (window_) return true;
        const Uint32 flags = (style == WindowStyle::Borderless ? SDL_WINDOW_BORDERLESS : 0) |
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_SHOWN;
        const ScreenRect usable = UsableArea();
        const ScreenRect place = PlaceWindow(usable, {}, 1);
        window_ =
            SDL_CreateWindow(kWindowTitle, place.x, place.y, place.width, place.height, flags);
        if (!window_) return false;
        SDL_SetWindowMinimumSize(window_, kClientWidth / 4, kClientHeight / 4);
        // Filtered unless the frame is shown at a whole multiple (Present picks per size).
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        // SDL's software renderer draws straight into the window's own pixels, not into a
        // texture that another (OpenGL) renderer then copies whole every frame; only the
        // rectangles that changed then cost anything. An environment setting still wins.
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_) {
            SDL_RendererInfo info{};
            softwareRenderer_ = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name &&
                                std::strcmp(info.name, "software") == 0;
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, kClientWidth, kClientHeight);
        }
        if (!texture_) {
            DestroyWindow();
            return false;
        }
        usable_ = usable;
        scale_ = X11ContentScale(window_);
        placed_ = place;
        // The decorations are known only once the window manager has framed the window:
        // the window is fitted again when they are, for a short while after it opened.
        captioned_ = style == WindowStyle::Captioned;
        fitDeadline_ = captioned_ ? SDL_GetTicks() + kFitPatienceMs : 0;
        FitAround({});
        NoteWindowPlace();
        SDL_RaiseWindow(window_);
        return true;
    }

    void SetWindowTitle(std::string_view title) override {
        if (!window_) return;
        const std::string text(title);
        SDL_SetWindowTitle(window_, text.c_str());
    }

    void DestroyWindow() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
        fullScreen_ = false;
        coveringByHand_ = false;
        fitDeadline_ = 0;
        presented_ = false;
        shownWhole_ = false;
        softwareRenderer_ = false;
    }

    bool WindowOpen() const override { return window_ != nullptr; }

    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        if (!texture_ || !frame.pixels || frame.width <= 0 || frame.height <= 0 ||
            frame.stride < frame.width) {
            return;
        }
        const int32_t width = SDL_min(frame.width, kClientWidth);
        const int32_t height = SDL_min(frame.height, kClientHeight);
        const FrameRect all{0, 0, width, height};
        // Until a whole frame was uploaded the texture holds nothing to keep.
        const bool whole = changed.empty() || !presented_;
        for (const FrameRect& r : whole ? std::span<const FrameRect>(&all, 1) : changed) {
            const int32_t left = SDL_clamp(r.x, 0, width);
            const int32_t top = SDL_clamp(r.y, 0, height);
            const int32_t right = SDL_clamp(r.x + r.width, left, width);
            const int32_t bottom = SDL_clamp(r.y + r.height, top, height);
            if (left >= right || top >= bottom) continue;
            const SDL_Rect area{left, top, right - left, bottom - top};
            SDL_UpdateTexture(texture_, &area,
                              frame.pixels + static_cast<size_t>(top) * frame.stride + left,
                              frame.stride * 4);
        }
        // The software renderer draws into the window's own pixels, which keep the last
        // frame: at the frame's own size only the changed rectangles need copying there.
        const ScreenRect place = FrameInWindow();
        if (!whole && softwareRenderer_ && shownWhole_ && place == shownAt_ &&
            IsNativeSize(place)) {
            if (PresentIntoWindow(frame, changed)) return;
            for (const FrameRect& r : changed) {
                const SDL_Rect area{r.x, r.y, r.width, r.height};
                const SDL_Rect target{shownAt_.x + r.x, shownAt_.y + r.y, r.width, r.height};
                SDL_RenderCopy(renderer_, texture_, &area, &target);
            }
            SDL_RenderPresent(renderer_);
            return;
        }
        presented_ = true;
        ShowTexture();
    }

    bool PollEvent(PlatformEvent& event) override {
        SDL_Event sdl;
        while (SDL_PollEvent(&sdl)) {
            if (sdl.type == SDL_WINDOWEVENT && (sdl.window.event == SDL_WINDOWEVENT_EXPOSED ||
                                                sdl.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)) {
                // The engine presents only frames that changed; what the window lost or
                // its new size is shown again from the texture.
                ShowTexture();
            }
            if (sdl.type == SDL_WINDOWEVENT) NoteWindowPlace();
            if (Translate(sdl, event)) return true;
        }
        if (fitDeadline_ != 0) FitToDecorations();
        return false;
    }

    uint32_t Tick() override { return SDL_GetTicks(); }

    int64_t CalendarTime() override { return static_cast<int64_t>(std::time(nullptr)); }

    void WaitForFrame(uint32_t dueTick) override {
        const auto remaining = static_cast<int32_t>(dueTick - SDL_GetTicks());
        // Sleeps in the event queue: input wakes the loop, nothing spins.
        if (remaining > 0) SDL_WaitEventTimeout(nullptr, remaining);
    }

    void Minimise() override {
        if (window_) SDL_MinimizeWindow(window_);
    }

    // Full screen is the desktop's own mode with the frame fitted into it: every display
    // has that mode, and a flat panel shows nothing well at another.
    bool TestFullScreen(const DisplayMode&) override { return window_ != nullptr; }

    bool EnterFullScreen(const DisplayMode&) override {
        if (!window_) return false;
        if (fullScreen_) return true;
        // A maximised window goes back to its size before the maximise (which asked for
        // full screen).
        NoteWindowPlace();
        windowed_ = normal_;
        // A window gone full screen before it was ever framed (full screen from the
        // start) has no place of its own to go back to.
        windowedKnown_ = fitDeadline_ == 0;
        // Without a window manager nobody acts on the request: cover the screen directly.
        if (X11WithoutWindowManager(window_)) {
            SDL_Rect screen{};
            if (SDL_GetDisplayBounds(SDL_GetWindowDisplayIndex(window_), &screen) != 0) {
                return false;
            }
            SDL_SetWindowPosition(window_, screen.x, screen.y);
            SDL_SetWindowSize(window_, screen.w, screen.h);
            SDL_RaiseWindow(window_);
            coveringByHand_ = true;
        } else if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
            return false;
        }
        fullScreen_ = true;
        ShowTexture();
        return true;
    }

    void LeaveFullScreen() override {
        if (!window_) return;
        if (!coveringByHand_) {
            SDL_SetWindowFullscreen(window_, 0);
            SDL_RestoreWindow(window_);
        }
        if (fullScreen_ && windowedKnown_) {
            SDL_SetWindowSize(window_, windowed_.width, windowed_.height);
            SDL_SetWindowPosition(window_, windowed_.x, windowed_.y);
        } else if (fullScreen_) {
            // Fitted to the usable desktop as at a fresh start, its decorations again
            // once the window manager has framed it.
            fullScreen_ = false;
            usable_ = UsableArea();
            placed_ = {};
            FitAround({});
            fitDeadline_ = captioned_ ? SDL_GetTicks() + kFitPatienceMs : 0;
        }
        fullScreen_ = false;
        coveringByHand_ = false;
        SDL_RaiseWindow(window_);
        ShowTexture();
    }

    void RestoreDesktopMode() override {
        // The desktop keeps its mode in desktop full screen; nothing to put back.
    }

    void ShowMessageBox(std::string_view title, std::string_view text) override {
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!driver || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0) {
            return;  // no display to show it on
        }
        const std::string titleText(title);
        const std::string bodyText(text);
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, titleText.c_str(), bodyText.c_str(),
                                 window_);
    }

  private:
    // At the frame's own size the changed rectangles go straight into the window's pixels
    // (the software renderer's own target) and only they are sent to the display: the
    // renderer's present sends the whole window, which the display server then copies
    // whole. False, having done nothing, where the window's pixels are not the frame's.
    bool PresentIntoWindow(const FrameView& frame, std::span<const FrameRect> changed) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (!surface || !surface->pixels || surface->format == nullptr ||
            (surface->format->format != SDL_PIXELFORMAT_RGB888 &&
             surface->format->format != SDL_PIXELFORMAT_ARGB8888) ||
            surface->w < shownAt_.x + shownAt_.width || surface->h < shownAt_.y + shownAt_.height ||
            shownAt_.x < 0 || shownAt_.y < 0) {
            return false;
        }
        if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0) return false;
        const int32_t width = SDL_min(frame.width, kClientWidth);
        const int32_t height = SDL_min(frame.height, kClientHeight);
        sent_.clear();
        for (const FrameRect& r : changed) {
            const int32_t left = SDL_clamp(r.x, 0, width);
            const int32_t top = SDL_clamp(r.y, 0, height);
            const int32_t right = SDL_clamp(r.x + r.width, left, width);
            const int32_t bottom = SDL_clamp(r.y + r.height, top, height);
            if (left >= right || top >= bottom) continue;
            const size_t bytes = static_cast<size_t>(right - left) * 4;
            for (int32_t y = top; y < bottom; ++y) {
                auto* to = static_cast<uint8_t*>(surface->pixels) +
                           static_cast<size_t>(shownAt_.y + y) * surface->pitch +
                           static_cast<size_t>(shownAt_.x + left) * 4;
                std::memcpy(to, frame.pixels + static_cast<size_t>(y) * frame.stride + left, bytes);
            }
            sent_.push_back({shownAt_.x + left, shownAt_.y + top, right - left, bottom - top});
        }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        if (!sent_.empty())
            SDL_UpdateWindowSurfaceRects(window_, sent_.data(), static_cast<int>(sent_.size()));
        return true;
    }

    // The texture, which holds the last frame, shown in the window at the frame's place.
    static bool IsNativeSize(const ScreenRect& place) {
        return place.width == kClientWidth && place.height == kClientHeight;
    }

    void ShowTexture() {
        shownWhole_ = false;
        if (!renderer_ || !texture_ || !presented_) return;
        const ScreenRect place = FrameInWindow();
        if (place != shownAt_) {
            shownAt_ = place;
            SDL_SetTextureScaleMode(
                texture_, IsWholeMultiple(place) ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        }
        // The frame's own area in the frame's coordinates, stretched over its place.
        const SDL_Rect source{0, 0, kClientWidth, kClientHeight};
        const SDL_Rect target{place.x, place.y, place.width, place.height};
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, &source, &target);
        SDL_RenderPresent(renderer_);
        shownWhole_ = true;
    }

    static int32_t BitsPerPixel(Uint32 format) {
        // X11 reports 24 for a 32-bit desktop; Windows calls that 32.
        const int32_t bits = SDL_BITSPERPIXEL(format);
        return bits == 24 ? 32 : bits;
    }

    static constexpr uint32_t kFitPatienceMs = 3000;

    // The window's place while it is neither maximised nor full screen.
    void NoteWindowPlace() {
        if (!window_ || fullScreen_) return;
        if (SDL_GetWindowFlags(window_) &
            (SDL_WINDOW_MAXIMIZED | SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MINIMIZED)) {
            return;
        }
        SDL_GetWindowPosition(window_, &normal_.x, &normal_.y);
        SDL_GetWindowSize(window_, &normal_.width, &normal_.height);
    }

    void FitToDecorations() {
        Borders borders;
        const bool known = SDL_GetWindowBordersSize(window_, &borders.top, &borders.left,
                                                    &borders.bottom, &borders.right) == 0 &&
                           (borders.top | borders.left | borders.bottom | borders.right) != 0;
        if (known && !fullScreen_) FitAround(borders);
        if (known || fullScreen_ || static_cast<int32_t>(SDL_GetTicks() - fitDeadline_) > 0) {
            fitDeadline_ = 0;
        }
    }

    void FitAround(const Borders& borders) {
        const ScreenRect fitted = PlaceWindow(usable_, borders, scale_);
        if (fitted == placed_) return;
        SDL_SetWindowSize(window_, fitted.width, fitted.height);
        SDL_SetWindowPosition(window_, fitted.x, fitted.y);
        placed_ = fitted;
        normal_ = fitted;
    }

    WindowView View() const {
        WindowView view;
        if (!window_) return view;
        SDL_GetWindowSize(window_, &view.width, &view.height);
        if (!renderer_ ||
            SDL_GetRendererOutputSize(renderer_, &view.pixelWidth, &view.pixelHeight) != 0) {
            view.pixelWidth = view.width;
            view.pixelHeight = view.height;
        }
        return view;
    }

    ScreenRect FrameInWindow() const {
        const WindowView view = View();
        return FitFrame(view.pixelWidth, view.pixelHeight);
    }

    // A mouse position in frame coordinates; false on the bars beside the frame, where
    // the reader points at nothing, as outside the window.
    bool ToFrame(int32_t x, int32_t y, PlatformEvent& event) const {
        return WindowToFrame(View(), x, y, event.x, event.y);
    }

    bool Translate(const SDL_Event& sdl, PlatformEvent& event) const {
        event = PlatformEvent{};
        switch (sdl.type) {
            case SDL_QUIT:
                event.kind = EventKind::Quit;
                return true;
            case SDL_MOUSEMOTION:
                event.kind = EventKind::MouseMove;
                return ToFrame(sdl.motion.x, sdl.motion.y, event);
            case SDL_MOUSEBUTTONDOWN:
                if (sdl.button.button != SDL_BUTTON_LEFT && sdl.button.button != SDL_BUTTON_RIGHT) {
                    return false;
                }
                event.kind = sdl.button.button == SDL_BUTTON_LEFT ? EventKind::LeftButton
                                                                  : EventKind::RightButton;
                return ToFrame(sdl.button.x, sdl.button.y, event);
            case SDL_KEYDOWN:
                return TranslateKey(sdl.key.keysym, event);
            case SDL_WINDOWEVENT:
                switch (sdl.window.event) {
                    case SDL_WINDOWEVENT_MINIMIZED:
                        event.kind = EventKind::Minimised;
                        return true;
                    case SDL_WINDOWEVENT_MAXIMIZED:
                        event.kind = EventKind::Maximised;
                        return true;
                    case SDL_WINDOWEVENT_RESTORED:
                        event.kind = EventKind::Restored;
                        return true;
                    default:
                        return false;
                }
            default:
                return false;
        }
    }

    static bool TranslateKey(const SDL_Keysym& key, PlatformEvent& event) {
        if ((key.mod & KMOD_ALT) && (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER)) {
            event.kind = EventKind::Command;
            event.command = kCommandFullScreen;
            return true;
        }
        if (key.mod & KMOD_ALT) {
            // The accelerators; any other key with Alt held is a system key, which the
            // window never saw as a key press.
            if (key.sym != SDLK_SLASH && key.sym != SDLK_QUESTION) return false;
            event.kind = EventKind::Command;
            event.command = kCommandHelp;
            return true;
        }
        if ((key.mod & KMOD_CTRL) && key.sym == SDLK_r) {
            event.kind = EventKind::Command;
            event.command = kCommandRestart;
            return true;
        }
        event.kind = EventKind::Key;
        event.key = VirtualKeyFromSdl(key.sym);
        return event.key != 0;
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    SDL_Texture* texture_ = nullptr;
    ScreenRect shownAt_;          // where the last present put the frame
    ScreenRect windowed_;         // the window before full screen, to go back to
    ScreenRect normal_;           // the window's last place neither maximised nor full screen
    bool windowedKnown_ = false;  // false: full screen before the window was framed
    bool captioned_ = false;
    bool fullScreen_ = false;
    bool coveringByHand_ = false;  // full screen without a window manager
    ScreenRect usable_;            // the desktop's usable area when the window opened
    ScreenRect placed_;            // where the window was put
    int32_t scale_ = 1;            // the desktop's scale factor
    uint32_t fitDeadline_ = 0;     // until this tick, decorations may still arrive; 0: done
    bool presented_ = false;       // the texture holds a whole frame
    bool shownWhole_ = false;      // and the window shows all of it at shownAt_
    bool softwareRenderer_ = false;
    std::vector<SDL_Rect> sent_;  // the window's rectangles a present sent, kept for reuse
};

}  // namespace

namespace {

constexpr const char* kInsteadOfADisplay =
    "run kel on a desktop, or use --headless to render frames or a video (kel --help)";

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != 0;
}

// Drivers SDL falls back to that show nothing to anyone; taken only when asked for by name.
bool ShowsNothing(const char* driver) {
    if (driver == nullptr) return true;
    for (const char* blind : {"dummy", "offscreen", "evdev"}) {
        if (std::strcmp(driver, blind) == 0) return true;
    }
#ifndef _WIN32
    // The console's own display works only from a virtual terminal of a local seat.
    if (std::strcmp(driver, "kmsdrm") == 0) {
        const char* terminal = ::isatty(STDIN_FILENO) ? ::ttyname(STDIN_FILENO) : nullptr;
        return terminal == nullptr || std::strncmp(terminal, "/dev/tty", 8) != 0 ||
               !std::isdigit(static_cast<unsigned char>(terminal[8]));
    }
#endif
    return false;
}

// Where the display should have been, for the message: the X display or Wayland socket.
std::string DisplayName() {
    if (Named("WAYLAND_DISPLAY")) return std::getenv("WAYLAND_DISPLAY");
    if (Named("DISPLAY")) return std::getenv("DISPLAY");
    return {};
}

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(std::string& error) {
    const bool driverNamed = Named("SDL_VIDEODRIVER");
#if !defined(_WIN32) && !defined(__APPLE__) && !defined(__EMSCRIPTEN__)
    if (!driverNamed && DisplayName().empty()) {
        error = std::string("no display (DISPLAY and WAYLAND_DISPLAY are not set): ") +
                kInsteadOfADisplay;
        return nullptr;
    }
#endif
    bool started = false;
    {
        const LibraryNoiseGuard quiet(!driverNamed);
        started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    }
    if (!started) {
        error = driverNamed ? std::string("cannot start the display: ") + SDL_GetError()
                            : "cannot open the display \"" + DisplayName() + "\" (" +
                                  SDL_GetError() + "): " + kInsteadOfADisplay;
        return nullptr;
    }
    if (!driverNamed && ShowsNothing(SDL_GetCurrentVideoDriver())) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        error = "cannot open the display \"" + DisplayName() + "\": " + kInsteadOfADisplay;
        return nullptr;
    }
    return std::make_unique<SdlPlatform>();
}

}  // namespace kel
