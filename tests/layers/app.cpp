/*
 * Exits 0 once ConnectWindowActions has set windowAction on a bare engine.
 */
#include "app/app.h"
#include "engine/engine.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    kel::ConnectWindowActions(engine);
    return engine.windowAction != nullptr ? 0 : 1;
}
