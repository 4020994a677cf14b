// Placeholder until the scroller lands.
#include "render/scroller.h"

namespace kel {

void DrawScroller(Engine&) {}

}  // namespace kel
