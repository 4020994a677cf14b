#!/usr/bin/env bash
# Runs the Windows programs under Wine, headless, and compares what they make with
# what the Linux build makes from the same input: the demo walk's pictures and sound,
# bundles played from an empty folder, archives, AHX renders and a font found by its
# family name in the Windows fonts folder.
#   scripts/test-windows.sh [LINUX_BUILD] [WINDOWS_BUILD]   (build/release, build-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
linux=$(realpath "${1:-build/release}")
windows=$(realpath "${2:-build-windows}")
bin=$windows/bin
work=$windows/wine-tests
rm -rf "$work"
mkdir -p "$work"

# A prefix of our own, without the .NET and browser installers Wine offers at first start.
export WINEPREFIX=$windows/wine-prefix
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy
unset DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot --init >/dev/null 2>&1
  wineserver --wait
fi
fonts_key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts'
windows_fonts=$(winepath -u 'C:\windows\Fonts')
# Installs a font as Windows does: the file in the fonts folder, listed in the registry.
install_font() {
  cp "$1" "$windows_fonts/$(basename "$1")"
  wine reg add "$fonts_key" /v "$2" /d "$(basename "$1")" /f >/dev/null
}
uninstall_font() {
  rm -f "$windows_fonts/$(basename "$1")"
  wine reg delete "$fonts_key" /v "$2" /f >/dev/null 2>&1 || true
}
# Font slot 0 is "Tahoma": Wine's free Tahoma, the file Linux finds through fontconfig,
# installed in the prefix as Windows ships its own.
tahoma=/usr/share/wine/fonts/tahoma.ttf

# shellcheck source=scripts/test-lib.sh
. scripts/test-lib.sh

# Slot 0's face, which no archive carries, looked up by its family name: fontconfig
# finds Wine's Tahoma on Linux; kel.exe finds the same file in the Windows fonts
# folder through the registry's font list, and another face without it there.
font_by_family() {
  tahoma_page 'Tahoma, found by its family name'
  uninstall_font "$tahoma" "Tahoma (TrueType)"
  wine "$bin/kel.exe" "${font_run[@]}" --out "$work/font/without"
  install_font "$tahoma" "Tahoma (TrueType)"
  wine "$bin/kel.exe" "${font_run[@]}" --out "$work/font/windows"
  if cmp -s "$work/font/linux/frame-000040.png" "$work/font/without/frame-000040.png"; then
    echo "the page looks the same without Tahoma in the fonts folder"
    return 1
  fi
  cmp "$work/font/linux/frame-000040.png" "$work/font/windows/frame-000040.png"
}
check font_found_by_family_in_windows_fonts font_by_family
install_font "$tahoma" "Tahoma (TrueType)"

walk_windows() {
  wine "$bin/kel.exe" --data "$demo" "${headless_args[@]}" --out "$work/walk-windows" \
    --wav "$work/walk-windows.wav"
  same_folders "$work/walk-linux" "$work/walk-windows"
  cmp "$work/walk-linux.wav" "$work/walk-windows.wav"
}
check walk_linux walk_linux
check demo_walk_same_pictures_and_sound walk_windows

check pictures_tiff_jpeg_gif_same pictures_same windows wine "$bin/kel.exe"

# A bundle made by the Linux kelpack around kel.exe plays from a folder with nothing
# else in it; kelpack.exe makes the very same file.
bundle_linux() {
  mkdir -p "$work/empty"
  "$linux/tools/kelpack/kelpack" bundle "$demo" -o "$work/empty/invitation.exe" --player "$bin/kel.exe"
  cd "$work/empty"
  wine invitation.exe --headless --frames 330 --epoch $epoch --input "$walk" \
    --png-at 1,120,260,330 --out frames --wav walk.wav
  for n in 000001 000120 000260 000330; do
    cmp "frames/frame-$n.png" "$work/walk-linux/frame-$n.png"
  done
}
bundle_windows() {
  wine "$bin/kelpack.exe" bundle "$demo" -o "$work/invitation-by-kelpack-exe.exe" \
    --player "$bin/kel.exe"
  cmp "$work/empty/invitation.exe" "$work/invitation-by-kelpack-exe.exe"
}
check bundle_plays_from_empty_folder bundle_linux
check kelpack_exe_bundle_same_bytes bundle_windows

# Every program with paths in every language, in a prefix made fresh for it as a new
# Windows account has it: from folders named as users name theirs, each operation
# gives the pictures, samples and file names the Linux build gives.
fresh_prefix=$work/fresh-prefix
WINEPREFIX=$fresh_prefix wineboot --init >/dev/null 2>&1
WINEPREFIX=$fresh_prefix wineserver --wait
fresh() { WINEPREFIX=$fresh_prefix wine "$@"; }

# Inked (not black) pixels of a picture.
ink() { convert "$1" -colorspace gray -threshold 10% -format '%[fx:round(mean*w*h)]' info:; }

# A fresh prefix has no Tahoma: the captions still draw, in the face Windows gives
# instead, with ink where the Linux frame has it.
captions_without_tahoma() {
  local stage=$work/captions/stage
  mkdir -p "$stage"
  printf '<SETPAGEBORDERS left=40 right=1240 top=40 bottom=1000>\n<SETENGINE text>\n<BUTTON x=40 y=900 sizex=400 sizey=60 abs class=1 q=1 text="Next page, in slot 0" color=FFFFFF>\n' \
    >"$stage/config.txt"
  printf '<ARTICLE cols=1><FONT type=0 color=FFFFFF>A caption below, in Tahoma where there is one\n' \
    >"$stage/kel.txt"
  "$linux/tools/kelpack/kelpack" build "$stage" -o "$work/captions/captions.dat"
  local run=(--data "$work/captions/captions.dat" --headless --frames 40 --png-at 40)
  "$linux/src/app/kel" "${run[@]}" --out "$work/captions/linux"
  fresh "$bin/kel.exe" "${run[@]}" --out "$work/captions/windows"
  local crop=400x60+40+900 linux_ink windows_ink
  convert "$work/captions/linux/frame-000040.png" -crop $crop +repage "$work/captions/linux.png"
  convert "$work/captions/windows/frame-000040.png" -crop $crop +repage "$work/captions/windows.png"
  linux_ink=$(ink "$work/captions/linux.png")
  windows_ink=$(ink "$work/captions/windows.png")
  echo "caption ink: Linux $linux_ink pixels, a prefix without Tahoma $windows_ink"
  [ "$linux_ink" -gt 100 ]
  [ "$windows_ink" -gt $((linux_ink / 2)) ]
  # In authoring mode the substitution is named, once.
  mkdir -p "$work/captions/dir"
  fresh "$bin/kel.exe" --dir "$stage" --headless --frames 40 --png-at 40 \
    --out "$work/captions/dir" 2>"$work/captions/dir.log"
  cat "$work/captions/dir.log"
  [ "$(grep -c 'the font "Tahoma" is not installed' "$work/captions/dir.log")" = 1 ]
}
check captions_draw_in_a_prefix_without_tahoma captions_without_tahoma
cp "$tahoma" "$fresh_prefix/drive_c/windows/Fonts/"
fresh reg add "$fonts_key" /v "Tahoma (TrueType)" /d tahoma.ttf /f >/dev/null

# A presentation with a document whose name is not ASCII, opened by a button.
names_stage=$work/names-stage
mkdir -p "$names_stage"
# Texts with Windows line ends, as authors save them.
printf '<SETPAGEBORDERS left=40 right=1240 top=40 bottom=1000>\r\n<SETENGINE text>\r\n<BUTTON x=40 y=900 sizex=400 sizey=60 abs class=1 q=3 data=łódka.txt text="Łódka" color=FFFFFF>\r\n' \
  >"$names_stage/config.txt"
printf '<ARTICLE cols=1><FONT type=0 color=FFFFFF>The first page\r\n' >"$names_stage/kel.txt"
printf '<ARTICLE cols=1><FONT type=0 color=FFFFFF>Łódka: the boat, opened by its button\r\n' \
  >"$names_stage/łódka.txt"
printf '40 click 240 930\n' >"$work/names-click.txt"
"$linux/tools/kelpack/kelpack" build "$names_stage" -o "$work/names-linux.dat"
names_run=(--headless --frames 80 --png-at 30,80 --input "$work/names-click.txt")
"$linux/src/app/kel" --dir "$names_stage" "${names_run[@]}" --out "$work/names-linux-dir" \
  2>"$work/names-linux-dir.log"
if cmp -s "$work/names-linux-dir/frame-000030.png" "$work/names-linux-dir/frame-000080.png"; then
  echo "the button did not open łódka.txt on Linux"
  exit 1
fi
"$linux/tools/kelpack/kelpack" check "$names_stage" >"$work/names-linux-check.txt"
"$linux/tools/kelpack/kelpack" bundle "$work/names-linux.dat" -o "$work/names-linux.exe" \
  --player "$bin/kel.exe"
"$linux/tools/ahx2wav/ahx2wav" "$stage/music/theme.ahx" -o "$work/names-linux.wav" --seconds 5
"$linux/src/app/kel" --data "$demo" --headless --frames 120 --epoch $epoch --input "$walk" \
  --wav "$work/names-linux-walk.wav"

# Each operation from inside one folder; $1 is the folder's name.
in_folder() {
  local folder=$work/names/$1
  rm -rf "$folder"
  mkdir -p "$folder"
  # The bundle, renamed as users rename downloads, played from its folder.
  cp "$work/empty/invitation.exe" "$folder/zaproszenie-łódź.exe"
  cp "$walk" "$folder/wędrówka.txt"
  (cd "$folder" && fresh zaproszenie-łódź.exe --headless --frames 120 --epoch $epoch \
    --input wędrówka.txt --png-at 120 --out "klatki $1" --wav "dźwięk $1.wav")
  cmp "$folder/klatki $1/frame-000120.png" "$work/walk-linux/frame-000120.png"
  cmp "$folder/dźwięk $1.wav" "$work/names-linux-walk.wav"
  # kel FILE: the data file named on the command line.
  cp "$demo" "$folder/dane ąę.dat"
  fresh "$bin/kel.exe" "$folder/dane ąę.dat" --headless --frames 120 --epoch $epoch \
    --input "$folder/wędrówka.txt" --png-at 120 --out "$folder/plik"
  cmp "$folder/plik/frame-000120.png" "$work/walk-linux/frame-000120.png"
  # kel --dir: the folder played as it is, łódka.txt opened by its button.
  cp -r "$names_stage" "$folder/scena"
  fresh "$bin/kel.exe" --dir "$folder/scena" "${names_run[@]}" --out "$folder/katalog"
  same_folders "$work/names-linux-dir" "$folder/katalog"
  # kelpack check reads every document, łódka.txt among them.
  fresh "$bin/kelpack.exe" check "$folder/scena" | tr -d '\r' >"$folder/check.txt"
  diff "$work/names-linux-check.txt" "$folder/check.txt"
  # build, then extract: the names on disk are the archive's.
  fresh "$bin/kelpack.exe" build "$folder/scena" -o "$folder/dane.dat"
  cmp "$work/names-linux.dat" "$folder/dane.dat"
  fresh "$bin/kelpack.exe" extract "$folder/dane.dat" -o "$folder/ex ąę"
  diff <(fresh "$bin/kelpack.exe" list "$folder/dane.dat" | tr -d '\r' | awk '{print $1}' | sort) \
    <(cd "$folder/ex ąę" && find . -type f | sed 's|^\./||' | sort)
  diff -r "$names_stage" "$folder/ex ąę"
  fresh "$bin/kelpack.exe" verify "$folder/dane.dat"
  # bundle, with kel.exe beside kelpack.exe found on its own.
  fresh "$bin/kelpack.exe" bundle "$folder/dane.dat" -o "$folder/łódka.exe" --player "$bin/kel.exe"
  cmp "$work/names-linux.exe" "$folder/łódka.exe"
  # ahx2wav, both names beyond ASCII.
  cp "$stage/music/theme.ahx" "$folder/melodia ąę.ahx"
  fresh "$bin/ahx2wav.exe" "$folder/melodia ąę.ahx" -o "$folder/dźwięk.wav" --seconds 5
  cmp "$work/names-linux.wav" "$folder/dźwięk.wav"
}
for name in plain "with space" "zaproszenie ąę" "Jürgen" "Ελληνικά"; do
  check "every_program_in_folder_${name// /_}" in_folder "$name"
done

# Names inside an archive that are no UTF-8, or half a surrogate pair written as
# UTF-8: extract refuses them, naming where, and writes nothing.
bad_names() {
  local folder=$work/bad-names
  mkdir -p "$folder"
  local name
  for name in $'latin\xb3.txt' $'half\xed\xa0\x80.txt'; do
    python3 - "$folder/bad.dat" "$name" <<'PY'
import struct, sys
name = sys.argv[2].encode('utf-8', 'surrogateescape')
body = b'text'
entry = name.ljust(128, b'\0') + struct.pack('<IIII', 16 + 144, len(body), 0, 0)
open(sys.argv[1], 'wb').write(struct.pack('<IIiI', 0, 144, 1, 0) + entry + body)
PY
    rm -rf "$folder/out"
    if fresh "$bin/kelpack.exe" extract "$folder/bad.dat" -o "$folder/out" 2>"$folder/why.txt"; then
      echo "extract took a name that is no UTF-8"; return 1
    fi
    cat "$folder/why.txt"
    grep -q 'not UTF-8 at byte' "$folder/why.txt"
    [ -z "$(ls -A "$folder/out" 2>/dev/null)" ]
  done
}
check extract_refuses_names_that_are_no_utf8 bad_names

# A path past Windows' old 260-character limit: it works, or is refused in words.
long_path() {
  local folder=$work/long
  local part
  for part in 1 2 3 4 5; do folder+=/$(printf 'a%.0s' $(seq 60))-$part; done
  mkdir -p "$folder"
  cp "$demo" "$folder/kel.dat"
  if fresh "$bin/kelpack.exe" extract "$folder/kel.dat" -o "$folder/out" 2>"$work/long.txt"; then
    fresh "$bin/kelpack.exe" verify "$folder/kel.dat"
    diff -r "$stage" "$folder/out"
  else
    cat "$work/long.txt"
    grep -q 'kelpack: ' "$work/long.txt"
  fi
}
check long_path_works_or_is_refused long_path

# kel.exe, a program without a console, prints its help where it was started from,
# offering only what this build can do: it is made without FFmpeg, so no --video.
help_as_built() {
  fresh "$bin/kel.exe" --help >"$work/help.txt"
  grep -q -- '--headless' "$work/help.txt"
  if grep -q -- '--video' "$work/help.txt"; then echo "the help offers --video"; return 1; fi
  fresh "$bin/kel.exe" --version | grep -q '^kel '
}
check help_offers_what_the_build_can_do help_as_built

kelpack_build() {
  wine "$bin/kelpack.exe" build "$stage" -o "$work/kel-by-kelpack-exe.dat"
  cmp "$demo" "$work/kel-by-kelpack-exe.dat"
  wine "$bin/kelpack.exe" verify "$work/kel-by-kelpack-exe.dat"
}
check kelpack_exe_build_same_archive kelpack_build

# ---- Extract and verify: one rule for names, nothing written outside the target ----
# A data file of plain entries: "fine.txt" ("ok"), then each NAME given ("x").
u32() {
  local v=$1
  printf "\\x$(printf %02x $((v & 255)))\\x$(printf %02x $(((v >> 8) & 255)))"
  printf "\\x$(printf %02x $(((v >> 16) & 255)))\\x$(printf %02x $(((v >> 24) & 255)))"
}
craft_archive() {
  local out=$1
  shift
  local LC_ALL=C names=(fine.txt "$@")
  local n=${#names[@]} offset=$((16 + 144 * ${#names[@]})) name
  {
    u32 0; u32 $((144 * n)); u32 "$n"; u32 0
    for name in "${names[@]}"; do
      printf '%s' "$name"
      head -c $((128 - ${#name})) /dev/zero
      local size=1
      [ "$name" = fine.txt ] && size=2
      u32 $offset; u32 $size; u32 0; u32 0
      offset=$((offset + size))
    done
    printf ok
    for name in "${names[@]:1}"; do printf x; done
  } >"$out"
}
# Every file, folder and link under a folder, with the bytes of each file.
tree_of() {
  (cd "$1" && find . -printf '%y %p -> %l\n' | sort && find . -type f -print0 | sort -z |
    xargs -0 -r md5sum)
}
crafted_names=(
  '..\..\evil.txt' '\evil.txt' 'sub\..\..\x' 'sub/..\..\x' '../escape.txt' '/abs.txt'
  'c:evil.txt' 'c:\evil.txt' 'kel.txt:hidden' 'con' 'pics/aux.png' 'lpt1.txt' 'a.png '
  'pics./a.png' 'what?.txt' 'longna~1.txt'
)
crafted_pairs=(
  'kel.txt|KEL.TXT' $'\xc3\xa9t\xc3\xa9.txt|\xc3\x89t\xc3\xa9.txt'
  $'caf\xc3\xa9.txt|cafe\xcc\x81.txt' 'a|a/b' 'a/b|a'
)
extract_refuses_crafted() {
  local scratch=$work/crafted/scratch dat=$work/crafted/evil.dat entry status=0
  mkdir -p "$scratch/t"
  echo beside >"$scratch/beside.txt"
  echo kept >"$scratch/t/kept.txt"
  local target
  target=$(winepath -w "$scratch/t/target")
  for entry in "${crafted_names[@]}" "${crafted_pairs[@]}"; do
    local IFS='|'
    # shellcheck disable=SC2086
    craft_archive "$dat" $entry
    unset IFS
    local before
    before=$(tree_of "$scratch")
    if wine "$bin/kelpack.exe" extract "$(winepath -w "$dat")" -o "$target"; then
      echo "extracted: $entry"
      status=1
    fi
    if [ "$(tree_of "$scratch")" != "$before" ]; then
      echo "changed the scratch folder: $entry"
      status=1
    fi
    if wine "$bin/kelpack.exe" verify "$(winepath -w "$dat")"; then
      echo "verified: $entry"
      status=1
    fi
  done
  # Nothing landed above the scratch folder or at the drive's root either.
  [ ! -e "$work/crafted/evil.txt" ] && [ ! -e "$work/evil.txt" ] && [ ! -e /evil.txt ] || status=1
  return $status
}
check extract_and_verify_refuse_crafted_names extract_refuses_crafted

# What is already in the target is replaced, never written through: a hard link to a file
# outside keeps the outside file's bytes. (Wine shows a Unix link as the folder or file it
# names, so the refused links are the Linux tests'.)
extract_never_writes_through() {
  local scratch=$work/through dat=$work/through/kel.dat
  mkdir -p "$scratch/outside" "$scratch/target"
  echo secret >"$scratch/outside/secret.txt"
  ln "$scratch/outside/secret.txt" "$scratch/target/fine.txt"
  craft_archive "$dat" sub/x.txt
  wine "$bin/kelpack.exe" extract "$(winepath -w "$dat")" -o "$(winepath -w "$scratch/target")"
  [ "$(cat "$scratch/outside/secret.txt")" = secret ]
  [ "$(cat "$scratch/target/fine.txt")" = ok ]
  [ "$(cat "$scratch/target/sub/x.txt")" = x ]
}
check extract_never_writes_through_the_target extract_never_writes_through

# An output that is not a regular file is refused, not renamed over.
outputs_replace_only_files() {
  local folder=$work/outputs
  mkdir -p "$folder/in" "$folder/folder"
  echo hello >"$folder/in/kel.txt"
  mkfifo "$folder/fifo"
  for target in fifo folder; do
    if timeout 60 wine "$bin/kelpack.exe" build "$(winepath -w "$folder/in")" \
      -o "$(winepath -w "$folder/$target")"; then
      echo "wrote over $target"
      return 1
    fi
  done
  [ -p "$folder/fifo" ] && [ -d "$folder/folder" ]
}
check kelpack_exe_outputs_replace_only_files outputs_replace_only_files

ahx2wav_same() {
  "$linux/tools/ahx2wav/ahx2wav" "$stage/music/theme.ahx" -o "$work/theme-linux.wav" --seconds 20
  wine "$bin/ahx2wav.exe" "$stage/music/theme.ahx" -o "$work/theme-windows.wav" --seconds 20
  cmp "$work/theme-linux.wav" "$work/theme-windows.wav"
}
check ahx2wav_exe_same_wav ahx2wav_same

# The invitation's visible window once it has stayed the same for a second: the first
# window shown may be replaced by the one that stays, and a stale id fails every call.
settled_window() {
  local window="" previous="" tries=0
  while [ $tries -lt 90 ]; do
    window=$(xdotool search --onlyvisible --name 'KEL Invitation 2008' 2>/dev/null | head -1)
    [ -n "$window" ] && [ "$window" = "$previous" ] && xwininfo -id "$window" >/dev/null 2>&1 && break
    previous=$window
    sleep 1
    tries=$((tries + 1))
  done
  [ -n "$window" ] && [ "$window" = "$previous" ] && echo "$window"
}

# The Linux-made bundle in a real window under a virtual X server: its first page
# shows, a key turns the page, a click opens the programme, and Escape twice (the
# goodbye, then closing) ends it with exit code 0.
real_window() {
  local folder=$work/window
  mkdir -p "$folder"
  cp "$work/empty/invitation.exe" "$folder/"
  exec 3>"$folder/display"
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >"$folder/xvfb.log" 2>&1 &
  xvfb=$!
  exec 3>&-
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  local tries=0
  while [ ! -s "$folder/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  export DISPLAY=:$(cat "$folder/display")
  # Wine keeps the display it started with: start it afresh on this one.
  wineserver --kill || true
  wineserver --wait || true
  (cd "$folder" && env -u SDL_VIDEODRIVER wine invitation.exe >run.log 2>&1; echo $? >status) &
  local window
  window=$(settled_window)
  [ -n "$window" ]
  # The window's own client area, wherever Wine placed it.
  shot() { import -window "$window" -crop 700x690+300+140 +repage "$folder/$1.png"; }
  # Takes the screenshot $2 again (for a minute at most) until the count of its pixels
  # that differ from the picture $1 passes the test `$3 $4`; says the count in the words
  # of the format $5.
  await_shot() {
    local n=0 tries=0
    while [ $tries -lt 120 ]; do
      shot "$2"
      n=$(compare -metric AE "$folder/$1.png" "$folder/$2.png" null: 2>&1 || true)
      test "${n%%.*}" "$3" "$4" && break
      sleep 0.5
      tries=$((tries + 1))
    done
    # shellcheck disable=SC2059
    printf "$5\n" "$n"
    test "${n%%.*}" "$3" "$4"
  }
  # Waits until at least 20,000 of the page region's 483,000 pixels differ from the
  # screenshot `before`, then lets the cross-fade end and takes `after`.
  await_change() {
    await_shot "$1" "$2" -gt 20000 "$1 -> $2: %s pixels changed"
    sleep 1.5
    shot "$2"
  }
  # The first page, once its fade has ended, is the headless run's first page.
  convert "$work/walk-linux/frame-000040.png" -crop 700x690+300+140 +repage "$folder/expected.png"
  await_shot expected first -lt 500 'first page: %s pixels differ from the headless frame'
  xdotool mousemove --window "$window" 640 1010 key Right
  await_change first turned
  xdotool mousemove --window "$window" 60 310 click 1
  await_change turned programme
  # Leave: the farewell runs on the scroller; a second press closes at once, long
  # before the farewell would close the window by itself.
  xdotool key Escape
  sleep 1
  xdotool key Escape
  tries=0
  while [ ! -f "$folder/status" ] && [ $tries -lt 50 ]; do sleep 0.1; tries=$((tries + 1)); done
  [ "$(cat "$folder/status")" = 0 ]
}
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v import >/dev/null; then
  check real_window_under_xvfb real_window
fi

# A laptop's 1366 x 768 under openbox: started full screen, then Alt+Enter, the window
# takes the place and size a fresh start gives it, title bar and client area on the
# screen (it used to keep the full-screen size, its title bar above the screen).
window_place() {
  local geometry
  geometry=$(xwininfo -id "$1" | sed -n 's/^ *\(Absolute upper-left [XY]\|Width\|Height\): *//p' | tr '\n' ' ')
  echo "$geometry$(xprop -id "$1" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')"
}
# The place once it has held for three seconds: the player fits the window to its
# decorations when the window manager reports them, up to three seconds after it shows.
settled_place() {
  local place previous="" same=0 tries=0
  while [ $tries -lt 60 ]; do
    place=$(window_place "$1")
    if [ "$place" = "$previous" ]; then same=$((same + 1)); else same=0; fi
    [ $same -ge 3 ] && break
    previous=$place
    sleep 1
    tries=$((tries + 1))
  done
  echo "$place"
}
full_screen_first() {
  local folder=$work/full-screen-first
  mkdir -p "$folder"
  exec 3>"$folder/display"
  Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp >"$folder/xvfb.log" 2>&1 &
  fs_xvfb=$!
  fs_wm=""
  exec 3>&-
  trap 'kill $fs_xvfb $fs_wm 2>/dev/null || true' EXIT
  local tries=0
  while [ ! -s "$folder/display" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
  export DISPLAY=:$(cat "$folder/display")
  openbox >"$folder/openbox.log" 2>&1 &
  fs_wm=$!
  tries=0
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window || [ $tries -ge 100 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
  wineserver --kill || true
  wineserver --wait || true
  local run window fresh after
  for run in fresh fullscreen; do
    local options=(--data "$(winepath -w "$demo")")
    [ $run = fullscreen ] && options+=(--fullscreen)
    (env -u SDL_VIDEODRIVER wine "$bin/kel.exe" "${options[@]}" >"$folder/$run.log" 2>&1
      echo $? >"$folder/$run.status") &
    window=$(settled_window)
    [ -n "$window" ]
    if [ $run = fullscreen ]; then
      echo "full screen: $(settled_place "$window")"
      xdotool key --window "$window" alt+Return
      sleep 1
      window=$(settled_window)
      after=$(settled_place "$window")
    else
      fresh=$(settled_place "$window")
    fi
    xdotool key Escape
    sleep 1
    xdotool key Escape
    tries=0
    while [ ! -f "$folder/$run.status" ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    [ "$(cat "$folder/$run.status")" = 0 ]
  done
  echo "fresh start: $fresh"
  echo "after full screen: $after"
  [ "$after" = "$fresh" ]
  local x y width height left right top bottom
  read -r x y width height left right top bottom <<<"$after"
  [ $((y - top)) -ge 0 ] && [ $((x - left)) -ge 0 ]
  [ $((y + height)) -le 768 ] && [ $((x + width + right)) -le 1366 ] && [ "$width" -lt 1366 ]
}
if command -v Xvfb >/dev/null && command -v xdotool >/dev/null && command -v openbox >/dev/null; then
  check full_screen_first_then_a_window_that_fits full_screen_first
fi

wineserver --kill || true
tally windows
