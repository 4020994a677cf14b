/*
 * Exits 0 only if three bytes are refused as a tune and a device built on nullptr fails to open.
 */
#include "music/ahx/ahx.h"
#include "music/ahx/waveout.h"

int main() {
    kel::AhxTune tune;
    const uint8_t notATune[] = {'T', 'H', 'X'};
    kel::WaveOutDevice output(nullptr);
    return !kel::LoadTune(tune, notATune, sizeof notATune) && !output.Open(44100, 16, 2, 16, 1.0f)
               ? 0
               : 1;
}
