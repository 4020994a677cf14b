// What the frame benchmarks share: a platform that presents as a real one does, with a
// copy, and the floor a frame's cost is measured against, bare copies of whole frames.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/platform.h"

namespace kel::testing {

// Presents with one copy of the changed rectangles, as an upload to a streaming texture would.
class CopyingPlatform : public HeadlessPlatform {
  public:
    void Present(const FrameView& frame, std::span<const FrameRect> changed = {}) override {
        const int64_t before = Log().presentedPixels;
        HeadlessPlatform::Present(frame, changed);
        lastPresented = Log().presentedPixels - before;
        if (!Screen().empty()) screen = Screen().data();
    }
    const uint32_t* screen = nullptr;
    int64_t lastPresented = 0;  // pixels the last present copied
};

// `moves` copies of a whole frame of the client area, from buffer to buffer.
inline void FrameCopyFloor(benchmark::State& state, int moves) {
    constexpr size_t kPixels = size_t{kClientWidth} * kClientHeight;
    constexpr size_t kBytes = kPixels * sizeof(uint32_t);
    std::vector<std::vector<uint32_t>> buffers(size_t(moves) + 1,
                                               std::vector<uint32_t>(kPixels, 0x01020304u));
    for (auto _ : state) {
        for (int i = 0; i < moves; ++i) {
            std::memcpy(buffers[i + 1].data(), buffers[i].data(), kBytes);
        }
        benchmark::DoNotOptimize(buffers.back().data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * moves * int64_t(kBytes));
}

}  // namespace kel::testing
