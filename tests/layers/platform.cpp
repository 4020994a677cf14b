/*
 * Exits 0 when two successive ticks of the headless platform are equal.
 */
#include "platform/platform.h"

int main() {
    kel::HeadlessPlatform platform;
    return platform.Tick() == platform.Tick() ? 0 : 1;
}
