// Placeholder until the status line lands.
#include "render/status.h"

namespace kel {

void DrawCountdown(Engine&) {}

}  // namespace kel
