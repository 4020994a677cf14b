// Tick arithmetic: deadlines on the wrapping millisecond tick count, and the tick of
// the step being run, which is the engine's one notion of "now".
#pragma once

#include <cstdint>

namespace kel {

struct Engine;

// stamp + interval, wrapping like the tick count instead of overflowing.
constexpr int32_t TickAfter(int32_t stamp, int32_t interval) {
    return static_cast<int32_t>(static_cast<uint32_t>(stamp) + static_cast<uint32_t>(interval));
}

// True when the tick is past `deadline`; then the tick is stored in `stamp`. Pass
// TickAfter(previous stamp, interval) as the deadline: an interval of 20 lets an
// event through at most once per 21 ms. Safe across the tick count's wrap.
// Against StepTick(engine); false without a platform outside a step.
bool TickGate(Engine& engine, int32_t deadline, int32_t& stamp);
bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp);

// The tick of the step being run: every reader of time in the engine asks here, so all
// of one step sees one moment however long the step takes. Outside a step (start-up,
// the configuration script, a test calling one function) the platform's tick, or 0
// without a platform.
uint32_t StepTick(const Engine& engine);

// Marks the start and the end of a step at `tick`; the app's frame step calls them.
void BeginStep(Engine& engine, uint32_t tick);
void EndStep(Engine& engine);

}  // namespace kel
