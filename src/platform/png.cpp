#include <SDL.h>
#include <SDL_image.h>

#include <optional>

#include "platform/platform.h"
#include "platform/system.h"

namespace kel {

namespace {

// SDL_image writes through an SDL_RWops; this one hands the bytes to an OutputFile.
struct PngOutput {
    OutputFile* file = nullptr;
    Sint64 written = 0;
    bool failed = false;
};

size_t SDLCALL WriteToOutput(SDL_RWops* context, const void* data, size_t size, size_t count) {
    auto* out = static_cast<PngOutput*>(context->hidden.unknown.data1);
    if (!out->file->Write(data, size * count)) {
        out->failed = true;
        return 0;
    }
    out->written += Sint64(size * count);
    return count;
}

// Only where it stands can be asked; the PNG is written front to back.
Sint64 SDLCALL SeekOutput(SDL_RWops* context, Sint64 offset, int whence) {
    const auto* out = static_cast<PngOutput*>(context->hidden.unknown.data1);
    return offset == 0 && whence == RW_SEEK_CUR ? out->written : -1;
}

Sint64 SDLCALL OutputSize(SDL_RWops*) {
    return -1;
}

size_t SDLCALL ReadNothing(SDL_RWops*, void*, size_t, size_t) {
    return 0;
}

int SDLCALL CloseOutput(SDL_RWops* context) {
    SDL_FreeRW(context);
    return 0;
}

}  // namespace

bool WritePng(const std::string& path, const FrameView& frame, std::string* error) {
    std::string why = "cannot write " + path + ": not a picture";
    const auto fail = [&] {
        if (error) *error = why;
        return false;
    };
    if (!frame.pixels || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width) {
        return fail();
    }
    // Beside the target first: a full disk leaves the earlier picture, never an empty file.
    std::optional<OutputFile> file = OutputFile::CreateReplacement(path, false, why);
    if (!file) return fail();
    SDL_Surface* rgb =
        SDL_CreateRGBSurfaceWithFormat(0, frame.width, frame.height, 24, SDL_PIXELFORMAT_RGB24);
    why = "cannot write " + path + ": out of memory";
    if (!rgb) return fail();
    // 0xAARRGGBB words are bytes B, G, R, A on little-endian machines.
    const bool converted =
        SDL_ConvertPixels(frame.width, frame.height, SDL_PIXELFORMAT_ARGB8888, frame.pixels,
                          frame.stride * 4, SDL_PIXELFORMAT_RGB24, rgb->pixels, rgb->pitch) == 0;
    PngOutput out{&*file};
    SDL_RWops* stream = converted ? SDL_AllocRW() : nullptr;
    bool saved = false;
    if (stream) {
        stream->type = SDL_RWOPS_UNKNOWN;
        stream->hidden.unknown.data1 = &out;
        stream->size = OutputSize;
        stream->seek = SeekOutput;
        stream->read = ReadNothing;
        stream->write = WriteToOutput;
        stream->close = CloseOutput;
        saved = IMG_SavePNG_RW(rgb, stream, 1) == 0;
    }
    SDL_FreeSurface(rgb);
    if (!saved && !out.failed) {
        why = "cannot write " + path + ": the picture could not be encoded";
        return fail();
    }
    // Commit says why a write failed (a full disk), and then leaves the earlier file.
    return file->Commit(why) || fail();
}

}  // namespace kel
