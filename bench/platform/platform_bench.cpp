// Presenting one frame in a real window: the upload of the 1280 x 1024 frame and
// the renderer's copy of it into windows of the sizes readers have, unscaled,
// scaled down and up (filtered) and at 2x (pixel-sharp). Run it under a display:
//   xvfb-run -s "-screen 0 2560x2048x24" env SDL_VIDEODRIVER=x11
//     SDL_RENDER_DRIVER=software build/release/bench/platform/bench_platform (one line)
// Without one, SDL's dummy driver stands in (the same renderer, no X server).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/platform.h"

namespace kel {
namespace {

Platform* Window() {
    static std::unique_ptr<Platform> platform = [] {
        std::string error;
        std::unique_ptr<Platform> made = CreateSdlPlatform(error);
        if (!made || !made->CreateWindow(WindowStyle::Borderless)) {
            std::fprintf(stderr, "no window: %s\n", error.c_str());
            return std::unique_ptr<Platform>{};
        }
        return made;
    }();
    return platform.get();
}

// The platform's one window: the first SDL window id in use.
SDL_Window* SdlWindow() {
    for (Uint32 id = 1; id < 64; ++id) {
        if (SDL_Window* window = SDL_GetWindowFromID(id)) return window;
    }
    return nullptr;
}

void Drain(Platform& platform) {
    PlatformEvent event;
    while (platform.PollEvent(event)) {
    }
}

void BM_PresentFrame(benchmark::State& state) {
    Platform* platform = Window();
    SDL_Window* window = SdlWindow();
    if (!platform || !window) {
        state.SkipWithError("no window");
        return;
    }
    const auto width = static_cast<int>(state.range(0));
    const auto height = static_cast<int>(state.range(1));
    SDL_SetWindowSize(window, width, height);
    // The window manager, if any, may take a moment to apply the size.
    for (int i = 0; i < 50; ++i) {
        Drain(*platform);
        int w = 0;
        int h = 0;
        SDL_GetWindowSize(window, &w, &h);
        if (w == width && h == height) break;
        SDL_Delay(20);
    }
    std::vector<uint32_t> frame(static_cast<size_t>(kClientWidth) * kClientHeight);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | static_cast<uint32_t>(i * 2654435761u);
    const FrameView view{frame.data(), kClientWidth, kClientHeight, kClientWidth};
    platform->Present(view);  // the first present settles the texture's scale mode
    Drain(*platform);
    for (auto _ : state) {
        platform->Present(view);
        benchmark::ClobberMemory();
    }
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    const ScreenRect shown = FitFrame(w, h);
    state.counters["window_w"] = w;
    state.counters["window_h"] = h;
    state.counters["whole_multiple"] = IsWholeMultiple(shown) ? 1 : 0;
    state.SetLabel(std::string(SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "?"));
}

// Unscaled; a 1366 x 768 laptop's window and full screen; 1920 x 1080 and 2560 x 1440
// full screen (filtered up); 2x.
BENCHMARK(BM_PresentFrame)
    ->ArgNames({"w", "h"})
    ->Args({1280, 1024})
    ->Args({929, 743})
    ->Args({1366, 768})
    ->Args({1920, 1080})
    ->Args({2560, 1440})
    ->Args({2560, 2048})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

}  // namespace
}  // namespace kel

int main(int argc, char** argv) {
    // Without a display the dummy driver still runs the same renderer.
    if (!std::getenv("DISPLAY") && !std::getenv("SDL_VIDEODRIVER"))
        setenv("SDL_VIDEODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
