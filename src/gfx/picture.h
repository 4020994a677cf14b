// Pictures decoded from file bytes into opaque surfaces.
#pragma once

#include <cstddef>
#include <cstdint>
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

}  // namespace kel
