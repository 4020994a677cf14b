/*
 * Exits 0 when a null script and a missing document both return 0 on a bare engine.
 */
#include "script/script.h"
#include "engine/engine.h"
#include "script/document.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    return kel::RunScriptText(engine, nullptr) == 0 && kel::OpenDocument(engine, "x.txt", 0) == 0
               ? 0
               : 1;
}
