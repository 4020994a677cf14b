#!/usr/bin/env bash
# The engine's speed on Windows (under Wine) beside Linux, in one run: the demo
# benchmark in process (busiest frame, the frame-copy floor, start-up to the first
# frame), then ten fresh `kel --headless --frames 1` processes of each.
#   scripts/bench-windows.sh [LINUX_BUILD] [WINDOWS_BUILD]   (build/release, build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/release}")
windows=$(realpath "${2:-build-windows}")
export WINEPREFIX=$windows/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY
# The Windows benchmark reads the demo from its own build folder; it is the Linux one.
mkdir -p "$windows/demo"
cp "$linux/demo/kel.dat" "$windows/demo/kel.dat"
filter='BusiestFrame|CopyFloor|StartUpToFirstFrame'

echo "== Linux: bench_engine"
"$linux/bench/engine/bench_engine" --benchmark_filter="$filter"
echo "== Windows under Wine: bench_engine.exe"
wineserver --persistent=60
wine "$windows/bench/engine/bench_engine.exe" --benchmark_filter="$filter"

# Wall time of ten runs, in milliseconds per run.
ten_runs() {
  local start end
  start=$(date +%s%N)
  for _ in 1 2 3 4 5 6 7 8 9 10; do "$@" >/dev/null; done
  end=$(date +%s%N)
  echo $(((end - start) / 10000000))
}
run=(--headless --frames 1 --epoch 1785000000 --data "$linux/demo/kel.dat")
echo "== start-up to the first frame and out, fresh process (ms per run, mean of 10)"
echo "Linux kel:                             $(ten_runs "$linux/src/app/kel" "${run[@]}")"
echo "Windows kel.exe, Wine already running: $(ten_runs wine "$windows/bin/kel.exe" "${run[@]}")"
wineserver --kill
echo "Windows kel.exe, Wine started anew:    $(ten_runs sh -c \
  'wine "$0" "$@"; wineserver --kill' "$windows/bin/kel.exe" "${run[@]}")"
