#!/usr/bin/env bash
# Sets up, builds the engine, packs the bundled demo into kel.dat and plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
cd build/release/demo
if [ ! -x ../src/app/kel ]; then
  # The player is not built yet: show what was packed.
  exec ../tools/kelpack/kelpack list kel.dat
fi
exec ../src/app/kel "$@"
