#include "platform/x11_desktop.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <charconv>

#if defined(KEL_HAVE_X11) && defined(SDL_VIDEO_DRIVER_X11)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#define KEL_X11_QUERIES 1
#endif

namespace kel {

int32_t ContentScaleFromResources(std::string_view resources) {
    constexpr std::string_view kKey = "Xft.dpi:";
    size_t at = 0;
    while ((at = resources.find(kKey, at)) != std::string_view::npos) {
        // Only at the start of a line: "Xft.dpi" inside another name is not it.
        if (at == 0 || resources[at - 1] == '\n') break;
        at += kKey.size();
    }
    if (at == std::string_view::npos) return 1;
    std::string_view value = resources.substr(at + kKey.size());
    value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
    int32_t dpi = 0;
    std::from_chars(value.data(), value.data() + value.size(), dpi);
    if (dpi <= 0) return 1;
    // 144 (a scale of 1.5) rounds up: the window then fits as large as the desktop allows.
    return std::clamp((dpi + 48) / 96, 1, 4);
}

#if KEL_X11_QUERIES

namespace {

Display* X11DisplayOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        return nullptr;
    }
    return info.info.x11.display;
}

}  // namespace

bool X11WithoutWindowManager(SDL_Window* window) {
    Display* display = X11DisplayOf(window);
    if (!display) return false;
    // A window manager after the EWMH names a window of its own on the root window.
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == None) return true;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* value = nullptr;
    const int status = XGetWindowProperty(display, DefaultRootWindow(display), check, 0, 1, False,
                                          XA_WINDOW, &type, &format, &items, &after, &value);
    const bool found = status == Success && type == XA_WINDOW && items == 1;
    if (value) XFree(value);
    return !found;
}

int32_t X11ContentScale(SDL_Window* window) {
    Display* display = X11DisplayOf(window);
    if (!display) return 1;
    const char* resources = XResourceManagerString(display);
    return resources ? ContentScaleFromResources(resources) : 1;
}

#else

bool X11WithoutWindowManager(SDL_Window*) {
    return false;
}

int32_t X11ContentScale(SDL_Window*) {
    return 1;
}

#endif

}  // namespace kel
