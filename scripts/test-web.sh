#!/usr/bin/env bash
# Runs the WebAssembly engine under Node, headless, and compares what it makes with
# what the Linux build makes from the same input: the demo walk's pictures and sound,
# pictures in every decoded format, the carried Tahoma, and the one-line refusals of
# data files that cannot be played. WebAssembly is a 32-bit target, so this is also
# where a size computed in 32 bits shows.
#   scripts/test-web.sh [LINUX_BUILD] [WEB_BUILD]   (build/release, build-web)
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/release}")
web=$(realpath "${2:-build-web}")
bin=$web/bin
work=$web/node-tests
rm -rf "$work"
mkdir -p "$work"

kel_node() { node "$bin/kel-node.js" "$@"; }

# shellcheck source=scripts/test-lib.sh
. scripts/test-lib.sh

# The pictures are the same bytes. So is the sound but for the MP3 stream's, which a
# floating-point decoder makes: the portable one here rounds one sample in a few
# thousand the other way from Debian's x86-64 one (tests/web/same_sound.py).
walk_web() {
  kel_node --data "$demo" "${headless_args[@]}" --out "$work/walk-web" --wav "$work/walk-web.wav"
  same_folders "$work/walk-linux" "$work/walk-web"
  /usr/bin/python3 tests/web/same_sound.py "$work/walk-linux.wav" "$work/walk-web.wav" \
    --tolerance 1 --at-most 0.001
}
check walk_linux walk_linux
check demo_walk_same_pictures_and_sound walk_web

# The AHX tune and the module alone: every sample the same.
music_exact() {
  printf '100 click 60 310\n400 key 8\n500 click 60 412\n' >"$work/music-walk.txt"
  local run=(--data "$demo" --headless --frames 700 --epoch $epoch --input "$work/music-walk.txt")
  "$linux/src/app/kel" "${run[@]}" --wav "$work/music-linux.wav"
  kel_node "${run[@]}" --wav "$work/music-web.wav"
  /usr/bin/python3 tests/web/same_sound.py "$work/music-linux.wav" "$work/music-web.wav"
  # Not silence: the comparison compared music.
  /usr/bin/python3 - "$work/music-web.wav" <<'PY'
import array, sys
samples = array.array('h', open(sys.argv[1], 'rb').read()[44:])
assert max(abs(s) for s in samples) > 1000, 'the run is silent'
PY
}
check ahx_and_module_same_samples music_exact

# Slot 0's face, which no archive carries: fontconfig finds Wine's Tahoma on Linux, the
# web player carries the same file.
font_carried() {
  tahoma_page 'Tahoma, carried by the player'
  kel_node "${font_run[@]}" --out "$work/font/web"
  cmp "$work/font/linux/frame-000040.png" "$work/font/web/frame-000040.png"
}
check font_tahoma_carried font_carried

check pictures_tiff_jpeg_gif_same pictures_same web kel_node

# A damaged module and a damaged stream in a page are refused as on Linux: the same
# frames and sound, and the run ends normally (libopenmpt throws inside itself).
damaged_music() {
  local stage=$work/music/stage
  mkdir -p "$stage"
  head -c 3000 /dev/urandom >"$stage/junk.xm"
  { printf 'Extended Module: '; head -c 4000 /dev/urandom; } >"$stage/bad.xm"
  head -c 5000 "$linux/demo/stage/music/pad.mp3" >"$stage/cut.mp3"
  printf '<SETPAGEBORDERS left=40 right=1240 top=40 bottom=1000>\n<SETENGINE text>\n' \
    >"$stage/config.txt"
  printf '<PLAYMOD name=junk.xm><PLAYMOD name=bad.xm><PLAYMP3 name=cut.mp3><ARTICLE cols=1><FONT type=0 color=FFFFFF>Music\n' \
    >"$stage/kel.txt"
  "$linux/tools/kelpack/kelpack" build "$stage" -o "$work/music/music.dat"
  local run=(--data "$work/music/music.dat" --headless --frames 60 --png-at 60)
  "$linux/src/app/kel" "${run[@]}" --out "$work/music/linux" --wav "$work/music/linux.wav"
  kel_node "${run[@]}" --out "$work/music/web" --wav "$work/music/web.wav"
  cmp "$work/music/linux/frame-000060.png" "$work/music/web/frame-000060.png"
  cmp "$work/music/linux.wav" "$work/music/web.wav"
}
check damaged_music_refused damaged_music

# A data file that is not one, and one that is missing: the same one line and exit
# code as the Linux build, no hang.
bad_data() {
  head -c 5000 /dev/urandom >"$work/damaged.dat"
  local file status_linux status_web
  for file in "$work/damaged.dat" "$work/missing.dat"; do
    status_linux=0
    status_web=0
    "$linux/src/app/kel" --data "$file" --headless --frames 5 2>"$work/bad-linux.txt" || status_linux=$?
    timeout 60 node "$bin/kel-node.js" --data "$file" --headless --frames 5 2>"$work/bad-web.txt" ||
      status_web=$?
    echo "$file: linux $status_linux, web $status_web: $(cat "$work/bad-web.txt")"
    [ "$status_linux" = 1 ] && [ "$status_web" = 1 ]
    [ "$(wc -l <"$work/bad-web.txt")" = 1 ]
    diff "$work/bad-linux.txt" "$work/bad-web.txt"
  done
}
check bad_data_one_line bad_data

# The demo's invitation.html and folder form, made by kelpack under Node, in headless
# Chromium against the Linux build's frames of the same pages.
browser() {
  local frames=$work/browser/frames
  mkdir -p "$frames"
  node "$bin/kelpack-node.js" web "$demo" -o "$work/browser/invitation.html" --player "$bin"
  node "$bin/kelpack-node.js" web "$demo" --site "$work/browser/site" --player "$bin"
  local data_size page_size
  data_size=$(stat -c %s "$demo")
  page_size=$(stat -c %s "$work/browser/invitation.html")
  echo "invitation.html: $page_size bytes, the data file $data_size: $(((page_size - data_size) / 1024)) KiB more"
  [ $((page_size - data_size)) -le $((3 * 1024 * 1024)) ]
  # The first page once faded in, after one Right key, and the programme opened.
  local run=(--data "$demo" --headless --frames 80 --epoch $epoch --png-at 80)
  "$linux/src/app/kel" "${run[@]}" --out "$frames/first"
  printf '1 key 39\n' >"$frames/right.txt"
  "$linux/src/app/kel" "${run[@]}" --input "$frames/right.txt" --out "$frames/right"
  printf '1 click 60 310\n' >"$frames/programme.txt"
  "$linux/src/app/kel" "${run[@]}" --input "$frames/programme.txt" --out "$frames/programme"
  for name in first right programme; do cp "$frames/$name/frame-000080.png" "$frames/$name.png"; done
  # Debian's own Python, where its websocket package is.
  # Two processors, as a small machine (and CI) has.
  local cpus=()
  [ "$(nproc)" -gt 2 ] && command -v taskset >/dev/null && cpus=(--cpus 0,1)
  timeout 900 /usr/bin/python3 tests/web/browser_test.py --page "$work/browser/invitation.html" \
    --site "$work/browser/site" --frames "$frames" --work "$work/browser/run" "${cpus[@]}"
}
check browser_invitation browser

tally web
