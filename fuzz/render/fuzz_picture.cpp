// Arbitrary bytes as a picture file: decoded, then drawn plain, keyed and as strip frames.
#include <cstddef>
#include <cstdint>

#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::Picture picture = kel::DecodePicture(data, size);
    if (!picture) return 0;
    kel::Surface target = kel::CreateDibSurface(64, 48);
    kel::Engine engine(nullptr, nullptr);
    kel::DrawImageFrame(engine, target, -3, 5, 3, 2, {}, nullptr, true, 0xFF00FF, picture.get());
    kel::DrawImageFrame(engine, target, 10, -7, 1, 1, {}, nullptr, false, 0, picture.get());
    return 0;
}
