#!/usr/bin/env bash
# Video speed: the bundled demo recorded headless for SECONDS of video (default 60)
# at the default quality, beside the same run without --video, both on CPUS
# (default 0,1: two cores). Prints wall and CPU seconds and the multiple of real time.
#
#   scripts/video-speed.sh [--build DIR] [--cpus LIST] [--video NAME.mp4|.webm] [SECONDS]
#
# DIR is a configured and built release tree (default build/release).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/release
cpus=0,1
name=demo.mp4
seconds=60
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --cpus) cpus=$2; shift 2 ;;
    --video) name=$2; shift 2 ;;
    -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) seconds=$1; shift ;;
  esac
done
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "video-speed: usage: scripts/video-speed.sh [--build DIR] [--cpus LIST] [--video NAME] [SECONDS]" >&2
  exit 1
fi
# shellcheck source=scripts/tool-lib.sh
. "$root/scripts/tool-lib.sh"
use_build_tree video-speed "$build"

frames=$((seconds * 1000 / 21))
run() {  # label, extra arguments
  local label=$1; shift
  /usr/bin/time -f "%e %U %S" -o "$work/time" taskset -c "$cpus" \
    "$kel" --headless --data "$data" --frames "$frames" --epoch 1700000000 "$@" 2>"$work/errors" ||
    { cat "$work/errors" >&2; exit 1; }
  read -r wall user sys <"$work/time"
  awk -v l="$label" -v w="$wall" -v u="$user" -v s="$sys" -v v="$seconds" \
    'BEGIN { printf "%-22s %7.2f s wall %7.2f s CPU  %5.2fx real time\n", l, w, u + s, v / w }'
}
echo "demo, $frames frames ($seconds s of video at 21 ms), cores $cpus"
run "without --video" --wav "$work/run.wav"
run "--video $name" --wav "$work/run.wav" --video "$work/$name"
echo "$name: $(stat -c %s "$work/$name") bytes"
