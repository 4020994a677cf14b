/*
 * Exits 0 when a bare engine lays out nothing and ColumnWidth is positive.
 */
#include "engine/engine.h"
#include "frame/layout.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    return kel::LayoutPage(engine, true) == nullptr && kel::ColumnWidth(1280, 2) > 0 ? 0 : 1;
}
