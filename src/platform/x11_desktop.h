// What SDL does not tell about an X11 desktop; each answers as for any other
// desktop when the window is not on X11 or the X11 libraries are not built in.
#pragma once

#include <cstdint>
#include <string_view>

struct SDL_Window;

namespace kel {

// True when no window manager runs on the window's X display: nobody then acts on
// full-screen requests, and the window must cover the screen itself.
bool X11WithoutWindowManager(SDL_Window* window);

// The desktop's scale factor (Xft.dpi / 96, whole, 1 to 4), which high-density X11
// desktops set; 1 when unknown.
int32_t X11ContentScale(SDL_Window* window);

// The scale from an X resource database text ("Xft.dpi:\t192" gives 2); 1 without one.
int32_t ContentScaleFromResources(std::string_view resources);

}  // namespace kel
