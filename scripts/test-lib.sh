# shellcheck shell=bash
# What the cross stages (test-windows.sh, test-web.sh) share: the test runner and its
# tally, folder comparison, the demo walk the Linux build plays first, and the tests
# that differ only in the player they run. Sourced once `linux` (the Linux build) and
# `work` (the stage's scratch folder) are set.

passed=0
failed=0
# Runs one test function with every failing step failing it (-e holds in the subshell
# only outside an `if`).
check() {
  local name=$1 status
  shift
  set +e
  (
    set -e
    "$@"
  ) >"$work/$name.log" 2>&1
  status=$?
  set -e
  if [ $status -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS $name"
  else
    failed=$((failed + 1))
    echo "FAIL $name"
    tail -20 "$work/$name.log"
  fi
}

# The closing line; fails the stage when a test failed. $1 names the stage.
tally() {
  echo "$1: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# Every file of folder A is in folder B with the same bytes, and B has no others.
same_folders() {
  local a=$1 b=$2
  [ -n "$(ls "$a")" ] || { echo "$a is empty"; return 1; }
  diff <(cd "$a" && ls) <(cd "$b" && ls)
  local f status=0
  for f in "$a"/*; do
    cmp "$f" "$b/$(basename "$f")" || status=1
  done
  return $status
}

demo=$linux/demo/kel.dat
# shellcheck disable=SC2034  # the stages' own tests read it
stage=$linux/demo/stage
epoch=1787500000  # a fixed calendar moment before the party, so the countdown runs
frames=1300
pictures=1,40,120,200,260,330,420,520,600,700,820,900,1000,1100,1200,1300
walk=$work/walk.txt
# Pages, the programme with its module, the travel page with its stream, back, the
# module button, the AHX page again, then the exit script and its scroller.
cat >"$walk" <<'WALK'
100 key 39
180 key 39
250 click 60 310
400 move 640 500
410 click 640 500
500 key 8
520 click 60 358
700 key 8
720 click 60 422
850 key 37
880 key 37
1000 key 27
WALK
headless_args=(--headless --frames $frames --epoch $epoch --input "$walk" --png-at $pictures)

walk_linux() {
  "$linux/src/app/kel" --data "$demo" "${headless_args[@]}" --out "$work/walk-linux" \
    --wav "$work/walk-linux.wav"
}

# A page in slot 0's face, which no archive carries, as font.dat, and its frame from the
# Linux build, where fontconfig finds Wine's Tahoma; $1 is the page's text. The other
# player runs it with `font_run`.
tahoma_page() {
  local stage=$work/font/stage
  mkdir -p "$stage"
  printf '<SETPAGEBORDERS left=40 right=1240 top=40 bottom=1000>\n<SETENGINE text>\n' \
    >"$stage/config.txt"
  printf '<ARTICLE cols=1><FONT type=0 color=FFFFFF>%s\n' "$1" >"$stage/kel.txt"
  "$linux/tools/kelpack/kelpack" build "$stage" -o "$work/font/font.dat"
  font_run=(--data "$work/font/font.dat" --headless --frames 40 --png-at 40)
  "$linux/src/app/kel" "${font_run[@]}" --out "$work/font/linux"
}

# Pictures in the formats SDL2_image, libjpeg-turbo and libtiff decode, as a background
# (TIFF, LZW), a picture in the page (JPEG) and one beside it (GIF): the same pixels.
# $1 names the other player's frames; the rest is the command that runs it.
pictures_same() {
  local other=$1
  shift
  local stage=$work/pictures/stage
  mkdir -p "$stage"
  convert "$linux/demo/stage/background.png" -compress lzw "$stage/back.tif"
  convert "$linux/demo/stage/art/boat.png" -resize 300% -quality 85 "$stage/boat.jpg"
  convert "$linux/demo/stage/art/lighthouse.png" "$stage/lighthouse.gif"
  printf '<SETPAGEBORDERS left=300 right=1000 top=140 bottom=830>\n<BACKGROUND src=back.tif>\n<SETENGINE text>\n' \
    >"$stage/config.txt"
  printf '<ARTICLE cols=1><IMAGE src=boat.jpg align=1><IMAGE src=lighthouse.gif align=2><FONT type=0 color=FFFFFF>Pictures\n' \
    >"$stage/kel.txt"
  "$linux/tools/kelpack/kelpack" build "$stage" -o "$work/pictures/pictures.dat"
  local run=(--data "$work/pictures/pictures.dat" --headless --frames 40 --png-at 40)
  "$linux/src/app/kel" "${run[@]}" --out "$work/pictures/linux"
  "$@" "${run[@]}" --out "$work/pictures/$other"
  cmp "$work/pictures/linux/frame-000040.png" "$work/pictures/$other/frame-000040.png"
}
