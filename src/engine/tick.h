// Tick arithmetic: deadlines on the wrapping millisecond tick count.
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
bool TickGate(Engine& engine, int32_t deadline, int32_t& stamp);
bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp);

}  // namespace kel
