#!/usr/bin/env bash
# Sets up, builds the player and its tools, packs the bundled demo into kel.dat
# and plays it. Extra arguments go to kel (for example --fullscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/player -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=OFF >/dev/null
cmake --build build/player -j"$(nproc)"
cd build/player/demo
# Over SSH or in a container there is no window to show it in: say so instead of a silent player.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${SDL_VIDEODRIVER:-}" ]; then
  echo "run-demo: no display (DISPLAY and WAYLAND_DISPLAY are not set): run it on a desktop," \
    "or render it with build/player/src/app/kel --headless (frames or a video; see --help)" >&2
  exit 1
fi
exec ../src/app/kel "$@"
