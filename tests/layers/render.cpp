/*
 * Shows status text on a bare engine, then expects nullptr for a missing picture.
 */
#include "engine/engine.h"
#include "render/image.h"
#include "render/status.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    kel::ShowStatusText(engine, "status");
    return kel::LoadPicture(engine, "missing.png") == nullptr ? 0 : 1;
}
