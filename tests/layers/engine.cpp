/*
 * Exits 0 when a new engine has no document and TickGate passes.
 */
#include "engine/engine.h"
#include "engine/tick.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    int32_t stamp = 0;
    return kel::CurrentDocument(engine) == nullptr && kel::TickGate(21u, 20, stamp) ? 0 : 1;
}
