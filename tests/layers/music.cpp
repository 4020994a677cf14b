/*
 * Plays a missing tune and keeps the outcome, so music shuts down before the exit code is
 * returned.
 */
#include "music/music.h"
#include "engine/engine.h"

int main() {
    kel::Engine engine(nullptr, nullptr);
    engine.music = kel::CreateMusicSystem(nullptr);
    const bool refused = kel::PlayAhx(engine, "missing.ahx") == 0;
    kel::ShutDownMusic(engine);
    return refused ? 0 : 1;
}
