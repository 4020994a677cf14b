// Placeholder until music lands.
#include "music/music.h"

namespace kel {

void StopAllMusic(Engine&) {}
uint32_t PlayLibraryMusic(Engine&, const char*, int32_t, int32_t) {
    return 0;
}
void ReleaseDocumentMusic(Engine&, Document&) {}
void ResumeDocumentMusic(Engine&, Document&) {}
void ToggleMusicPause(Engine&) {}

}  // namespace kel
