#include "app/app.h"

namespace kel {

bool TickGate(uint32_t tick, int32_t deadline, int32_t& stamp) {
    const auto now = static_cast<int32_t>(tick);
    if (now <= deadline) return false;
    stamp = now;
    return true;
}

// Placeholder until the Engine lands.
bool TickGate(Engine&, int32_t, int32_t&) {
    return false;
}
void HandleWindowEvent(Engine&, const PlatformEvent&) {}
void LeaveFullScreen(Engine&) {}

}  // namespace kel
