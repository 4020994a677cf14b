// Placeholder until button faces land.
#include "render/buttonfaces.h"

namespace kel {

bool DrawButtonFaces(Engine&, bool, bool) {
    return false;
}

}  // namespace kel
