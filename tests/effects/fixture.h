// An Engine over a headless platform and entries held in memory, with the pictures
// the effect tests need written as BMP files by the tests themselves.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "platform/platform.h"
#include "render/jumpy.h"
#include "render/scroller.h"
#include "tests/support/entries.h"

namespace kel::testing {

// The engine and its services, fresh for each test. The back buffer and the
// background are full-window surfaces, as the composition builds them.
class EffectsFixture {
  public:
    EffectsFixture() {
        engine = std::make_unique<Engine>(&platform, &source);
        engine->backBuffer = CreateDibSurface(kClientWidth, kClientHeight);
        platform.SetTick(kStartTick);
    }

    void SetTick(uint32_t tick) { platform.SetTick(tick); }
    uint32_t Tick() { return platform.Tick(); }

    static constexpr uint32_t kStartTick = 100000;

    HeadlessPlatform platform;
    MemorySource source;
    std::unique_ptr<Engine> engine;
};

// One step and its draw, as one call per step period runs them.
inline void JumpyFrame(Engine& engine) {
    StepJumpyText(engine);
    DrawJumpyText(engine);
}
inline void ScrollerFrame(Engine& engine) {
    StepScroller(engine);
    DrawScroller(engine);
}

inline uint32_t Rgb(uint32_t pixel) {
    return pixel & 0x00FFFFFFu;
}

}  // namespace kel::testing
