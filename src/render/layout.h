// Article pages: lays the current page out into the PageSurface.
#pragma once

#include "app/engine.h"

namespace kel {

// Lays the current page out when it changed or forceRedraw is set; returns where the
// scan stopped.
const char* LayoutPage(Engine& engine, bool forceRedraw);

}  // namespace kel
