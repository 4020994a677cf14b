// Placeholder until layout lands.
#include "render/layout.h"

namespace kel {

const char* LayoutPage(Engine&, bool) {
    return nullptr;
}

}  // namespace kel
