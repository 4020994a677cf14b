#include <SDL.h>

#include <cstring>
#include <ctime>

#include "platform/platform.h"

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

    bool CreateWindow(WindowStyle style) override {
        if (window_) return true;
        const Uint32 flags = style == WindowStyle::Borderless ? SDL_WINDOW_BORDERLESS : 0;
        window_ = SDL_CreateWindow(kWindowTitle, 0, 0, kClientWidth, kClientHeight,
                                   flags | SDL_WINDOW_SHOWN);
        if (!window_) return false;
        renderer_ = SDL_CreateRenderer(window_, -1, 0);
        if (renderer_) {
            // Scales the frame into a full-screen desktop with its aspect kept, and maps
            // mouse positions back to client coordinates.
            SDL_RenderSetLogicalSize(renderer_, kClientWidth, kClientHeight);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, kClientWidth, kClientHeight);
        }
        if (!texture_) {
            DestroyWindow();
            return false;
        }
        style_ = style;
        SDL_RaiseWindow(window_);
        return true;
    }

    void DestroyWindow() override {
        if (texture_) SDL_DestroyTexture(texture_);
        if (renderer_) SDL_DestroyRenderer(renderer_);
        if (window_) SDL_DestroyWindow(window_);  // also puts back the desktop mode
        texture_ = nullptr;
        renderer_ = nullptr;
        window_ = nullptr;
    }

    bool WindowOpen() const override { return window_ != nullptr; }

    void Present(const FrameView& frame) override {
        if (!texture_ || !frame.pixels || frame.width <= 0 || frame.height <= 0 ||
            frame.stride < frame.width) {
            return;
        }
        const SDL_Rect area{0, 0, SDL_min(frame.width, kClientWidth),
                            SDL_min(frame.height, kClientHeight)};
        SDL_UpdateTexture(texture_, &area, frame.pixels, frame.stride * 4);
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, &area, &area);
        SDL_RenderPresent(renderer_);
    }

    bool PollEvent(PlatformEvent& event) override {
        SDL_Event sdl;
        while (SDL_PollEvent(&sdl)) {
            if (Translate(sdl, event)) return true;
        }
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

    // Desktop full screen stands in for a mode the display lacks, so any window can go.
    bool TestFullScreen(const DisplayMode&) override { return window_ != nullptr; }

    bool EnterFullScreen(const DisplayMode& request) override {
        if (!window_) return false;
        SDL_DisplayMode mode{};
        if (FindMode(request, mode) && SDL_SetWindowDisplayMode(window_, &mode) == 0 &&
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN) == 0) {
            return true;
        }
        // The display lacks the mode: cover the desktop, the frame scaled with its aspect.
        return SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    }

    void LeaveFullScreen() override {
        if (!window_) return;
        SDL_SetWindowFullscreen(window_, 0);
        SDL_SetWindowBordered(window_, style_ == WindowStyle::Captioned ? SDL_TRUE : SDL_FALSE);
        SDL_SetWindowSize(window_, kClientWidth, kClientHeight);
        SDL_SetWindowPosition(window_, 0, 0);
        SDL_RestoreWindow(window_);
        SDL_RaiseWindow(window_);
    }

    void RestoreDesktopMode() override {
        if (window_) SDL_SetWindowFullscreen(window_, 0);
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
    static int32_t BitsPerPixel(Uint32 format) {
        // X11 reports 24 for a 32-bit desktop; Windows calls that 32.
        const int32_t bits = SDL_BITSPERPIXEL(format);
        return bits == 24 ? 32 : bits;
    }

    // The display mode that matches every field the request names.
    bool FindMode(const DisplayMode& request, SDL_DisplayMode& found) const {
        if ((request.fields & (kModeWidth | kModeHeight)) == 0) return false;
        const int display = window_ ? SDL_GetWindowDisplayIndex(window_) : 0;
        const int count = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode{};
            if (SDL_GetDisplayMode(display, i, &mode) != 0) continue;
            if ((request.fields & kModeWidth) && mode.w != request.width) continue;
            if ((request.fields & kModeHeight) && mode.h != request.height) continue;
            if ((request.fields & kModeBitsPerPixel) &&
                BitsPerPixel(mode.format) != request.bitsPerPixel) {
                continue;
            }
            found = mode;  // modes come sorted, so this is the highest refresh rate
            return true;
        }
        return false;
    }

    bool Translate(const SDL_Event& sdl, PlatformEvent& event) const {
        event = PlatformEvent{};
        switch (sdl.type) {
            case SDL_QUIT:
                event.kind = EventKind::Quit;
                return true;
            case SDL_MOUSEMOTION:
                event.kind = EventKind::MouseMove;
                event.x = sdl.motion.x;
                event.y = sdl.motion.y;
                return true;
            case SDL_MOUSEBUTTONDOWN:
                if (sdl.button.button != SDL_BUTTON_LEFT && sdl.button.button != SDL_BUTTON_RIGHT) {
                    return false;
                }
                event.kind = sdl.button.button == SDL_BUTTON_LEFT ? EventKind::LeftButton
                                                                  : EventKind::RightButton;
                event.x = sdl.button.x;
                event.y = sdl.button.y;
                return true;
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
    WindowStyle style_ = WindowStyle::Borderless;
};

}  // namespace

std::unique_ptr<Platform> CreateSdlPlatform(std::string& error) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start the display: ") + SDL_GetError();
        return nullptr;
    }
    return std::make_unique<SdlPlatform>();
}

}  // namespace kel
