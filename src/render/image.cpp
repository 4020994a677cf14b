#include "render/image.h"

#include <SDL.h>
#include <SDL_image.h>

#include <cstring>

#include "archive/archive.h"

namespace kel {

namespace {

enum class PictureFormat { Unknown, Png, Jpeg, Gif, Bmp };

uint32_t Be32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint32_t Be16(const uint8_t* p) {
    return (uint32_t{p[0]} << 8) | p[1];
}
uint32_t Le16(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8);
}
int32_t Le32(const uint8_t* p) {
    return static_cast<int32_t>(uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
                                (uint32_t{p[3]} << 24));
}

bool SizeFits(int64_t w, int64_t h) {
    return w > 0 && h > 0 && w <= kMaxSurfaceSide && h <= kMaxSurfaceSide &&
           w * h <= kMaxPicturePixels;
}

// Reads the picture's size from its header, so that a small file cannot make the decoder
// allocate gigabytes. Unknown when the bytes are no format we accept or the header is cut.
PictureFormat ProbePicture(const uint8_t* b, size_t n, int64_t& w, int64_t& h) {
    static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (n >= 24 && std::memcmp(b, kPng, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        w = Be32(b + 16);
        h = Be32(b + 20);
        return PictureFormat::Png;
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        const int32_t header = Le32(b + 14);
        if (header == 12) {
            w = Le16(b + 18);
            h = Le16(b + 20);
        } else {
            w = Le32(b + 18);
            h = Le32(b + 22);
            if (h < 0) h = -h;  // top-down rows
        }
        return PictureFormat::Bmp;
    }
    if (n >= 13 && (std::memcmp(b, "GIF87a", 6) == 0 || std::memcmp(b, "GIF89a", 6) == 0)) {
        w = Le16(b + 6);
        h = Le16(b + 8);
        // The first frame may be larger than the screen it sits on: check it as well.
        size_t pos = 13;
        if (b[10] & 0x80) pos += size_t{3} << ((b[10] & 7) + 1);
        while (pos < n) {
            if (b[pos] == 0x2C) {
                if (pos + 9 >= n) return PictureFormat::Unknown;
                w = std::max<int64_t>(w, Le16(b + pos + 1) + Le16(b + pos + 5));
                h = std::max<int64_t>(h, Le16(b + pos + 3) + Le16(b + pos + 7));
                return PictureFormat::Gif;
            }
            if (b[pos] != 0x21 || pos + 2 >= n) return PictureFormat::Unknown;
            pos += 2;  // introducer and label, then sub-blocks up to an empty one
            while (pos < n && b[pos] != 0) pos += size_t{b[pos]} + 1;
            ++pos;
        }
        return PictureFormat::Unknown;
    }
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t pos = 2;
        while (pos + 4 <= n) {
            if (b[pos] != 0xFF) return PictureFormat::Unknown;
            const uint8_t marker = b[pos + 1];
            if (marker == 0xFF) {  // fill byte
                ++pos;
                continue;
            }
            if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
                pos += 2;
                continue;
            }
            const size_t length = Be16(b + pos + 2);
            const bool frameHeader = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 &&
                                     marker != 0xC8 && marker != 0xCC;
            if (frameHeader) {
                if (pos + 9 > n) return PictureFormat::Unknown;
                h = Be16(b + pos + 5);
                w = Be16(b + pos + 7);
                return PictureFormat::Jpeg;
            }
            if (length < 2) return PictureFormat::Unknown;
            pos += 2 + length;
        }
    }
    return PictureFormat::Unknown;
}

SDL_Surface* Decode(PictureFormat format, SDL_RWops* rw) {
    switch (format) {
        case PictureFormat::Png:
            return IMG_LoadPNG_RW(rw);
        case PictureFormat::Jpeg:
            return IMG_LoadJPG_RW(rw);
        case PictureFormat::Gif:
            return IMG_LoadGIF_RW(rw);
        case PictureFormat::Bmp:
            return IMG_LoadBMP_RW(rw);
        case PictureFormat::Unknown:
            break;
    }
    return nullptr;
}

}  // namespace

Picture DecodePicture(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > INT32_MAX) return nullptr;
    int64_t w = 0, h = 0;
    const PictureFormat format = ProbePicture(bytes, size, w, h);
    if (format == PictureFormat::Unknown || !SizeFits(w, h)) return nullptr;
    SDL_RWops* rw = SDL_RWFromConstMem(bytes, static_cast<int>(size));
    if (!rw) return nullptr;
    SDL_Surface* decoded = Decode(format, rw);
    SDL_RWclose(rw);
    if (!decoded) return nullptr;
    SDL_Surface* argb = SDL_ConvertSurfaceFormat(decoded, SDL_PIXELFORMAT_ARGB8888, 0);
    SDL_FreeSurface(decoded);
    if (!argb) return nullptr;
    Picture picture;
    if (SizeFits(argb->w, argb->h) && SDL_LockSurface(argb) == 0) {
        picture = std::make_unique<Surface>(CreateDibSurface(argb->w, argb->h));
        for (int32_t y = 0; y < argb->h; ++y) {
            const auto* src = reinterpret_cast<const uint32_t*>(
                static_cast<const uint8_t*>(argb->pixels) + static_cast<size_t>(y) * argb->pitch);
            uint32_t* dst = picture->Row(y);
            for (int32_t x = 0; x < argb->w; ++x) {
                const uint32_t p = src[x];
                const uint32_t a = p >> 24;
                if (a == 255) {
                    dst[x] = p;
                    continue;
                }
                // Over opaque black: each colour scaled by its coverage.
                const uint32_t r = (((p >> 16) & 0xFF) * a + 127) / 255;
                const uint32_t g = (((p >> 8) & 0xFF) * a + 127) / 255;
                const uint32_t b = ((p & 0xFF) * a + 127) / 255;
                dst[x] = 0xFF000000u | (r << 16) | (g << 8) | b;
            }
        }
        SDL_UnlockSurface(argb);
    }
    SDL_FreeSurface(argb);
    return picture;
}

Picture LoadPicture(Engine& engine, std::string_view name) {
    if (!engine.archive) return nullptr;
    size_t size = 0;
    const std::unique_ptr<uint8_t[]> bytes = engine.archive->Load(name, size, 0);
    if (!bytes) return nullptr;
    return DecodePicture(bytes.get(), size);
}

ResourceSlot* FindResourceSlot(ResourceTable& table, std::string_view name) {
    for (ResourceSlot& slot : table) {
        if (!slot.handle) return nullptr;
        if (std::string_view(slot.name) == name) return &slot;
    }
    return nullptr;
}

Surface* AppendResourceSlot(ResourceTable& table, std::string_view name, Picture handle,
                            int32_t kind) {
    // A name that cannot be stored whole could never be found again.
    if (!handle || name.size() >= sizeof(ResourceSlot::name)) return nullptr;
    for (ResourceSlot& slot : table) {
        if (slot.handle) continue;
        slot.handle = std::move(handle);
        std::memcpy(slot.name, name.data(), name.size());
        slot.name[name.size()] = 0;
        slot.kind = kind;
        return slot.handle.get();
    }
    return nullptr;  // a full table records nothing more; the picture is decoded per use
}

namespace {

// The picture by name: from the table, else loaded (and recorded when possible). A
// picture that could not be recorded is handed back in `unrecorded`.
const Surface* FindOrLoad(Engine& engine, std::string_view name, ResourceTable* table,
                          Picture& unrecorded) {
    if (table) {
        if (ResourceSlot* slot = FindResourceSlot(*table, name)) return slot->handle.get();
    }
    Picture loaded = LoadPicture(engine, name);
    if (!loaded) return nullptr;
    if (table) {
        Surface* raw = loaded.get();
        // Append only takes the picture when it records it.
        bool room = false;
        for (const ResourceSlot& slot : *table) room = room || !slot.handle;
        if (room && name.size() < sizeof(ResourceSlot::name)) {
            AppendResourceSlot(*table, name, std::move(loaded), kResourcePicture);
            return raw;
        }
    }
    unrecorded = std::move(loaded);
    return unrecorded.get();
}

}  // namespace

int32_t DrawImageFrame(Engine& engine, Surface& target, int32_t x, int32_t y, int32_t frameCount,
                       int32_t frameNumber, std::string_view name, ResourceTable* table,
                       bool transparent, uint32_t transparentColour, const Surface* bitmap) {
    Picture unrecorded;
    const Surface* picture = bitmap ? bitmap : FindOrLoad(engine, name, table, unrecorded);
    if (!picture) return 0;
    if (frameCount <= 0) return 0;  // no frame width: nothing to draw
    const int32_t frameWidth = picture->width / frameCount;
    const int64_t sourceX = (int64_t{frameNumber} - 1) * frameWidth;
    if (sourceX < 0 || sourceX >= picture->width) return 1;  // a frame outside the strip
    const auto sx = static_cast<int32_t>(sourceX);
    if (transparent) {
        TransparentBlt(target, x, y, frameWidth, picture->height, *picture, sx, 0,
                       PixelFromScriptColour(transparentColour));
    } else {
        BitBlt(target, x, y, frameWidth, picture->height, *picture, sx, 0);
    }
    return 1;
}

bool GetImageSize(Engine& engine, std::string_view name, int32_t& width, int32_t& height,
                  ResourceTable* table) {
    Picture unrecorded;
    const Surface* picture = FindOrLoad(engine, name, table, unrecorded);
    width = picture ? picture->width : 0;
    height = picture ? picture->height : 0;
    return picture != nullptr;
}

}  // namespace kel
