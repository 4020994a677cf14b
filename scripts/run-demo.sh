#!/usr/bin/env bash
# Sets up, builds the engine, packs the bundled demo into kel.dat and plays it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$(nproc)"
mkdir -p build/demo
build/release/tools/kelpack/kelpack build examples/demo -o build/demo/kel.dat
build/release/tools/kelpack/kelpack list build/demo/kel.dat
if [ -x build/release/src/app/kel ]; then
  cd build/demo && exec ../release/src/app/kel "$@"
fi
