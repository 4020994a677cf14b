#include "app/app.h"

namespace kel {

bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp) {
    // A wrapped difference rather than a plain signed comparison: at the wrap from
    // 2^31 - 1 to -2^31 a plain comparison would hold every gate shut for 24 days.
    const auto ahead = static_cast<int32_t>(tick - static_cast<uint32_t>(deadline));
    if (ahead <= 0) return false;
    stamp = static_cast<int32_t>(tick);
    return true;
}

// Placeholder until the Engine lands.
bool TickGate(Engine&, int32_t, int32_t&) {
    return false;
}
void HandleWindowEvent(Engine&, const PlatformEvent&) {}
void LeaveFullScreen(Engine&) {}

}  // namespace kel
