#!/usr/bin/env bash
# Sets up, builds the player and its tools, packs the bundled demo into kel.dat
# and plays it. Extra arguments go to kel (for example --fullscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/player -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=OFF >/dev/null
cmake --build build/player -j"$(nproc)"
cd build/player/demo
exec ../src/app/kel "$@"
