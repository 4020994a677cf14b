// Pictures decoded from file bytes into opaque surfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "gfx/surface.h"

namespace kel {

using Picture = std::unique_ptr<Surface>;  // a decoded picture, opaque pixels

// Largest picture we decode: each side at most kMaxSurfaceSide and at most this many
// pixels (64 MB of pixels), checked from the file's header before any decoding.
inline constexpr int64_t kMaxPicturePixels = int64_t{4096} * 4096;

// Decodes PNG, JPEG (CMYK and YCCK too), GIF, BMP or TIFF bytes (recognised from the
// bytes, never a name) into an opaque picture, transparent pixels composed over black;
// none for anything else, with the reason in `why` when it is given. Decoders never
// write to the console.
Picture DecodePicture(const uint8_t* bytes, size_t size, std::string* why = nullptr);

// Gives the next bytes of a picture: fills up to `count` bytes of `out` and returns how
// many it gave, fewer only at the end of the bytes or on a read error.
using PictureReader = std::function<size_t(uint8_t* out, size_t count)>;

// DecodePicture for `size` bytes read in order from `read`. A PNG or a JPEG is decoded as
// its bytes come, so a large one costs its pixels and not its file as well; other formats
// are read whole first.
Picture DecodePictureFrom(const PictureReader& read, size_t size, std::string* why = nullptr);

}  // namespace kel
