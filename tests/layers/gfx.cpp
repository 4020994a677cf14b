/*
 * Exits 0 if pixel (1, 1), inside the 2 by 2 fill, holds its colour and three bytes do not decode.
 */
#include "gfx/picture.h"
#include "gfx/surface.h"
#include "gfx/text.h"

int main() {
    kel::Surface surface = kel::CreateDibSurface(4, 4);
    kel::FillRect(surface, 0, 0, 2, 2, 0xFF123456u);
    const uint8_t notAPicture[] = {1, 2, 3};
    return surface.At(1, 1) == 0xFF123456u && !kel::DecodePicture(notAPicture, 3) ? 0 : 1;
}
