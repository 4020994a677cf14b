// Placeholder until buttons land.
#include "script/buttons.h"

namespace kel {

void CreateButton(Engine&, const char*, ResourceTable&) {}
void AddHotspot(Engine&, const char*, int32_t, int32_t, int32_t, int32_t) {}
Button* FindButtonByTag(Engine&, const char*) {
    return nullptr;
}
void HandleButtons(Engine&) {}
void AnimateButtons(Engine&) {}
void RunAction(Engine&, int32_t, int32_t, Button&) {}

}  // namespace kel
