#include <SDL.h>
#include <SDL_image.h>

#include "platform/platform.h"

namespace kel {

bool WritePng(const std::string& path, const FrameView& frame) {
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width) {
        return false;
    }
    SDL_Surface* rgb =
        SDL_CreateRGBSurfaceWithFormat(0, frame.width, frame.height, 24, SDL_PIXELFORMAT_RGB24);
    if (!rgb) return false;
    // 0xAARRGGBB words are bytes B, G, R, A on little-endian machines.
    const bool converted =
        SDL_ConvertPixels(frame.width, frame.height, SDL_PIXELFORMAT_ARGB8888, frame.pixels,
                          frame.stride * 4, SDL_PIXELFORMAT_RGB24, rgb->pixels, rgb->pitch) == 0;
    const bool saved = converted && IMG_SavePNG(rgb, path.c_str()) == 0;
    SDL_FreeSurface(rgb);
    return saved;
}

}  // namespace kel
