// Arbitrary bytes as a picture file: decoded whole and as read in pieces (which must
// agree), then drawn plain, keyed and as strip frames.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "render/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kel::Picture picture = kel::DecodePicture(data, size);
    size_t position = 0;
    const kel::PictureReader read = [&](uint8_t* out, size_t count) {
        const size_t n = std::min(count, size - position);
        if (n > 0) std::memcpy(out, data + position, n);
        position += n;
        return n;
    };
    const kel::Picture streamed = kel::DecodePictureFrom(read, size);
    if (!picture != !streamed) std::abort();
    if (picture && streamed->pixels != picture->pixels) std::abort();
    if (!picture) return 0;
    kel::Surface target = kel::CreateDibSurface(64, 48);
    kel::Engine engine(nullptr, nullptr);
    kel::DrawImageFrame(engine, target, -3, 5, 3, 2, {}, nullptr, true, 0xFF00FF, picture.get());
    kel::DrawImageFrame(engine, target, 10, -7, 1, 1, {}, nullptr, false, 0, picture.get());
    return 0;
}
