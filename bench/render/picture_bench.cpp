// Decoding a JPEG too large to keep whole at 1/2 of its size, against one that fits whole
// at the size limit: the reduced decode must cost less than the whole one.
#include <SDL.h>
#include <SDL_image.h>
#include <benchmark/benchmark.h>

#include <vector>

#include "gfx/picture.h"

namespace kel {
namespace {

// A JPEG of w x h with gradients and some edges, about as dense as a photograph's
// (2 to 3 bits a pixel).
std::vector<uint8_t> DetailedJpeg(int w, int h) {
    SDL_Surface* s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < w; ++x) {
            const uint32_t v =
                static_cast<uint32_t>(x / 9 + y / 7 + ((x / 37) ^ (y / 29)) * 5) & 0xFF;
            row[x] = 0xFF000000u | v << 16 | ((v * 3 + y / 11) & 0xFF) << 8 | ((x / 13) & 0xFF);
        }
    }
    std::vector<uint8_t> buffer(size_t{64} << 20);
    SDL_RWops* rw = SDL_RWFromMem(buffer.data(), static_cast<int>(buffer.size()));
    const int ok = IMG_SaveJPG_RW(s, rw, 0, 90);
    buffer.resize(ok == 0 ? static_cast<size_t>(SDL_RWtell(rw)) : 0);
    SDL_RWclose(rw);
    SDL_FreeSurface(s);
    return buffer;
}

void Decode(benchmark::State& state, int w, int h) {
    const std::vector<uint8_t> jpeg = DetailedJpeg(w, h);
    for (auto _ : state) {
        Picture picture = DecodePicture(jpeg.data(), jpeg.size());
        if (!picture) state.SkipWithError("not decoded");
        benchmark::DoNotOptimize(picture);
    }
    state.counters["bytes"] = static_cast<double>(jpeg.size());
}

void BM_Jpeg4096Whole(benchmark::State& state) {
    Decode(state, 4096, 4096);
}
void BM_Jpeg5640x3172AtHalf(benchmark::State& state) {
    Decode(state, 5640, 3172);
}

BENCHMARK(BM_Jpeg4096Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Jpeg5640x3172AtHalf)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kel
