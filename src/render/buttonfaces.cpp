#include "render/buttonfaces.h"

namespace kel {

// Placeholder until the picture layer lands.
bool DrawButtonFaces(Engine&, bool, bool) {
    return false;
}

}  // namespace kel
