#!/usr/bin/env bash
# Soak: `kel --headless` over the demo for FRAMES frames of random mouse moves, clicks,
# right clicks and keys, the same stream for the same seed. Fails when kel fails (a
# sanitizer report, a leak at exit) or stops before the last frame; reports the peak
# resident memory at the end.
#
#   scripts/soak.sh [--build DIR] [--seed N] FRAMES
#
# DIR is a configured and built tree (default build/asan, the sanitizer build of
# scripts/run-tests.sh). Leave and its key are never pressed: they end the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/asan
seed=1
frames=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --seed) seed=$2; shift 2 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) frames=$1; shift ;;
  esac
done
if ! [[ $frames =~ ^[1-9][0-9]*$ ]] || ! [[ $seed =~ ^[1-9][0-9]*$ ]] || [ "$seed" -ge 2147483647 ]; then
  echo "soak: usage: scripts/soak.sh [--build DIR] [--seed N] FRAMES" >&2
  exit 1
fi
[ -d "$build" ] || { echo "soak: no build tree at $build" >&2; exit 1; }
build=$(cd "$build" && pwd)
# shellcheck source=scripts/tool-lib.sh
. "$root/scripts/tool-lib.sh"
use_build_tree soak "$build"

# Rectangles of the exit buttons (action 6), so random clicks miss them; a button is
# taken to be at most 260 x 60.
exits=$(grep -o '<BUTTON [^>]*q=6[ >][^>]*' "$root/examples/demo/config.txt" |
  sed -n 's/.* x=\(-\{0,1\}[0-9]*\).* y=\(-\{0,1\}[0-9]*\).*/\1 \2/p' | tr '\n' ' ')

# The stream: Park-Miller's generator, exact in any awk's doubles.
awk -v frames="$frames" -v seed="$seed" -v exits="$exits" '
  function next_random(n) { state = (state * 16807) % 2147483647; return state % n }
  function outside_exits(x, y,   i) {
    for (i = 1; i < exit_count; i += 2)
      if (x >= exit_xy[i] && x < exit_xy[i] + 260 && y >= exit_xy[i + 1] && y < exit_xy[i + 1] + 60)
        return 0
    return 1
  }
  BEGIN {
    state = seed
    exit_count = split(exits, exit_xy, " ")
    split("39 37 8 80 122", demo_keys, " ")
    for (frame = 1; frame <= frames; ++frame) {
      roll = next_random(100)
      if (roll >= 40) continue
      x = next_random(1280); y = next_random(1024)
      if (roll < 24) {
        printf "%d move %d %d\n", frame, x, y
      } else if (roll < 32) {
        if (outside_exits(x, y)) printf "%d click %d %d\n", frame, x, y
      } else if (roll < 35) {
        printf "%d rclick\n", frame
      } else {
        key = next_random(5) < 3 ? demo_keys[next_random(5) + 1] : next_random(254) + 1
        if (key != 27) printf "%d key %d\n", frame, key
      }
    }
  }' >"$work/input.txt"

export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=0
(cd "$build/demo" && /usr/bin/time -v -o "$work/time.txt" "$kel" --headless --frames "$frames" \
  --epoch 1785000000 --input "$work/input.txt" --png-at "$frames" --out "$work/out") || status=$?
if [ "$status" -ne 0 ]; then
  echo "soak: kel failed with exit code $status (seed $seed, $frames frames)" >&2
  exit 1
fi
last=$(printf 'frame-%06d.png' "$frames")
if [ ! -f "$work/out/$last" ]; then
  echo "soak: the presentation closed before frame $frames (seed $seed)" >&2
  exit 1
fi
peak=$(sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/time.txt")
seconds=$(sed -n "s/.*Elapsed (wall clock) time (h:mm:ss or m:ss): *//p" "$work/time.txt")
echo "soak: $frames frames, seed $seed, $(wc -l <"$work/input.txt") events: peak RSS $((peak / 1024)) MB ($peak kB), $seconds"
