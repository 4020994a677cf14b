// The platform in a web page: the frame on a canvas of its own size that the page fits
// into the viewport, input from the page's pointer and key events, the browser's clock,
// the Fullscreen API. The page side is browser_platform.js. There is no window to
// close or minimise: either ends the presentation with a quiet screen.
#include <emscripten.h>

#include <algorithm>
#include <ctime>
#include <vector>

#include "platform/platform.h"

extern "C" {
int kel_page_open(int width, int height);
int kel_page_poll(int32_t* event);
void kel_page_viewport(int32_t* out);
void kel_page_place(int x, int y, int width, int height, int ratioMilli, int sharp);
void kel_page_present(const uint8_t* pixels, int x, int y, int width, int height);
void kel_page_title(const char* text);
int kel_page_full_screen_enabled();
int kel_page_enter_full_screen();
void kel_page_leave_full_screen();
void kel_page_message(const char* text);
void kel_page_end();
}

namespace kel {

namespace {

// The page's own event: the viewport changed size or pixel ratio.
constexpr int32_t kViewportEvent = 100;

// Frame pixels (bytes B, G, R, A) as a canvas takes them (R, G, B, A), opaque.
uint32_t CanvasPixel(uint32_t p) {
    return (p & 0xFF00u) | (p & 0xFFu) << 16 | (p >> 16 & 0xFFu) | 0xFF000000u;
}

class BrowserPlatform final : public Platform {
  public:
    BrowserPlatform() : pixels_(size_t(kClientWidth) * kClientHeight, 0xFF000000u) {}

    DisplayMode DesktopMode() override {
        const int32_t width =
            EM_ASM_INT({ return Math.round(screen.width * (devicePixelRatio || 1)); });
        const int32_t height =
            EM_ASM_INT({ return Math.round(screen.height * (devicePixelRatio || 1)); });
        return {width, height, 32, kModeBitsPerPixel | kModeWidth | kModeHeight};
    }

    ScreenRect UsableArea() override {
        int32_t view[3] = {};
        kel_page_viewport(view);
        return {0, 0, view[0], view[1]};
    }

    bool CreateWindow(WindowStyle) override {
        if (open_) return true;
        if (ended_ || !kel_page_open(kClientWidth, kClientHeight)) return false;
        open_ = true;
        Fit();
        return true;
    }

    void SetWindowTitle(std::string_view title) override {
        const std::string text(title);
        kel_page_title(text.c_str());
    }

    void DestroyWindow() override { End(); }

    bool WindowOpen() const override { return open_; }

    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        if (!open_ || !frame.pixels || frame.width <= 0 || frame.height <= 0 ||
            frame.stride < frame.width) {
            return;
        }
        const int32_t width = std::min(frame.width, kClientWidth);
        const int32_t height = std::min(frame.height, kClientHeight);
        const FrameRect all{0, 0, width, height};
        for (const FrameRect& r : changed.empty() ? std::span<const FrameRect>(&all, 1) : changed) {
            const int32_t left = std::clamp(r.x, 0, width);
            const int32_t top = std::clamp(r.y, 0, height);
            const int32_t right = std::clamp(r.x + r.width, left, width);
            const int32_t bottom = std::clamp(r.y + r.height, top, height);
            if (left >= right || top >= bottom) continue;
            for (int32_t y = top; y < bottom; ++y) {
                const uint32_t* from = frame.pixels + size_t(y) * frame.stride;
                uint32_t* to = pixels_.data() + size_t(y) * kClientWidth;
                for (int32_t x = left; x < right; ++x) to[x] = CanvasPixel(from[x]);
            }
            kel_page_present(reinterpret_cast<const uint8_t*>(pixels_.data()), left, top,
                             right - left, bottom - top);
        }
    }

    bool PollEvent(PlatformEvent& event) override {
        int32_t raw[5];
        while (open_ && kel_page_poll(raw)) {
            if (raw[0] == kViewportEvent) {
                Fit();
                continue;
            }
            event = PlatformEvent{static_cast<EventKind>(raw[0]), raw[1], raw[2], raw[3], raw[4]};
            return true;
        }
        return false;
    }

    uint32_t Tick() override { return static_cast<uint32_t>(int64_t(emscripten_get_now())); }

    // The browser's own clock; the time zone is the browser's too (localtime).
    int64_t CalendarTime() override { return static_cast<int64_t>(std::time(nullptr)); }

    // The browser's animation frames pace the loop.
    void WaitForFrame(uint32_t) override {}

    // A page cannot be minimised: the presentation ends instead.
    void Minimise() override { End(); }

    bool TestFullScreen(const DisplayMode&) override {
        return open_ && kel_page_full_screen_enabled() != 0;
    }

    bool EnterFullScreen(const DisplayMode&) override {
        return open_ && kel_page_enter_full_screen() != 0;
    }

    void LeaveFullScreen() override { kel_page_leave_full_screen(); }

    void RestoreDesktopMode() override {}

    void ShowMessageBox(std::string_view, std::string_view text) override {
        const std::string line(text);
        kel_page_message(line.c_str());
    }

  private:
    // The frame fitted into the viewport in device pixels, so a screen of two or three
    // device pixels to each of the page's shows it as sharp as it can.
    void Fit() {
        int32_t view[3] = {};
        kel_page_viewport(view);
        const ScreenRect place = FitFrame(view[0], view[1]);
        if (place.width <= 0 || place.height <= 0) return;
        kel_page_place(place.x, place.y, place.width, place.height, std::max(view[2], 1),
                       IsWholeMultiple(place) ? 1 : 0);
    }

    void End() {
        if (ended_) return;
        ended_ = true;
        open_ = false;
        kel_page_end();
    }

    std::vector<uint32_t> pixels_;  // the canvas's pixels, read by the page in place
    bool open_ = false;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<Platform> CreateBrowserPlatform(std::string&) {
    return std::make_unique<BrowserPlatform>();
}

}  // namespace kel
