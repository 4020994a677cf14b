#include "engine/tick.h"

#include "engine/engine.h"

namespace kel {

bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp) {
    // A wrapped difference rather than a plain signed comparison: at the wrap from
    // 2^31 - 1 to -2^31 a plain comparison would hold every gate shut for 24 days.
    const auto ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(deadline));
    if (ahead <= 0) return false;
    stamp = static_cast<int32_t>(tick);
    return true;
}

bool TickGate(Engine& engine, int32_t deadline, int32_t& stamp) {
    if (!engine.stepRunning && engine.platform == nullptr) return false;
    return TickGate(StepTick(engine), deadline, stamp);
}

uint32_t StepTick(const Engine& engine) {
    if (engine.stepRunning) return engine.stepTick;
    return engine.platform != nullptr ? engine.platform->Tick() : 0;
}

void BeginStep(Engine& engine, uint32_t tick) {
    engine.stepTick = tick;
    engine.stepRunning = true;
}

void EndStep(Engine& engine) {
    engine.stepRunning = false;
}

}  // namespace kel
