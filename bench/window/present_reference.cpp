// The least a program can do that shows a 1280 x 1024 picture at the engine's pace:
// upload the whole frame to a streaming texture and present it every 21 ms. The CPU it
// takes is what window_cpu.sh measures the engine against.
//   present_reference SECONDS
#include <SDL.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::fprintf(stderr, "present_reference: %s\n", SDL_GetError());
        return 1;
    }
    constexpr int kWidth = 1280;
    constexpr int kHeight = 1024;
    SDL_Window* window = SDL_CreateWindow("reference", 0, 0, kWidth, kHeight, SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer = window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
    SDL_Texture* texture = renderer
                               ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888,
                                                   SDL_TEXTUREACCESS_STREAMING, kWidth, kHeight)
                               : nullptr;
    if (!texture) {
        std::fprintf(stderr, "present_reference: %s\n", SDL_GetError());
        return 1;
    }
    std::vector<uint32_t> frame(static_cast<size_t>(kWidth) * kHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u >> 8);
    const Uint32 end = SDL_GetTicks() + static_cast<Uint32>(seconds) * 1000;
    Uint32 next = SDL_GetTicks();
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) return 0;
        }
        if (static_cast<int32_t>(SDL_GetTicks() - end) >= 0) break;
        frame[next % frame.size()] ^= 0x00FFFFFFu;  // a frame that changes, as a real one would
        SDL_UpdateTexture(texture, nullptr, frame.data(), kWidth * 4);
        SDL_RenderClear(renderer);
        SDL_RenderCopy(renderer, texture, nullptr, nullptr);
        SDL_RenderPresent(renderer);
        next += 21;
        const auto wait = static_cast<int32_t>(next - SDL_GetTicks());
        if (wait > 0) SDL_WaitEventTimeout(nullptr, wait);
    }
    SDL_DestroyTexture(texture);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}
