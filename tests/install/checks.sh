# shellcheck shell=bash
# Checks of an installed KEL, shared by the test of `cmake --install` and the
# test of the Debian package. Source it, then call
#   check_installed PREFIX SOURCE WORK
# with the source tree and an empty scratch folder that the caller removes.
# Needs `identify` (ImageMagick) for the frame check and `ffprobe` for the video.

fail() { echo "FAIL: $*" >&2; exit 1; }

# The revision the build should report: that of the source's own checkout, else
# the one git archive wrote, else unknown (as cmake/build_info.cmake decides).
expected_revision() {
  local source=$1 top archived
  top=$(git -C "$source" rev-parse --show-toplevel 2>/dev/null || true)
  if [ -n "$top" ] && [ "$(realpath "$top")" = "$(realpath "$source")" ]; then
    git -C "$source" rev-parse --short=12 HEAD
    return
  fi
  archived=$(cat "$source/cmake/revision.txt" 2>/dev/null || true)
  if [[ $archived =~ ^[0-9a-f]{12} ]]; then
    echo "${archived:0:12}"
  else
    echo unknown
  fi
}

# The section of THIRD-PARTY.md that answers for a shared library, by its name.
notice_of() {
  case $1 in
    libSDL2-2.0.so.* | libSDL2_image-2.0.so.*) echo "SDL2 and SDL2_image" ;;
    libz.so.*) echo "zlib" ;;
    libfreetype.so.*) echo "FreeType" ;;
    libpng16.so.*) echo "libpng" ;;
    libtiff.so.*) echo "libtiff" ;;
    libjpeg.so.*) echo "libjpeg" ;;
    libtiff.so.*) echo "libtiff" ;;
    libfontconfig.so.*) echo "fontconfig" ;;
    libX11.so.*) echo "libX11" ;;
    libopenmpt.so.*) echo "libopenmpt" ;;
    libmpg123.so.*) echo "mpg123" ;;
    libavcodec.so.* | libavformat.so.* | libavutil.so.* | libswscale.so.* | libswresample.so.*)
      echo "FFmpeg" ;;
    libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*) echo "C and C++ runtime" ;;
    *) echo "" ;;
  esac
}

# The video modules installed under PREFIX, one a line (none in a build without FFmpeg).
video_modules() {
  find "$1"/lib* -path '*/kel/kel-video-*.so' 2>/dev/null || true
}

# Every library a program or the video module links is named in THIRD-PARTY.md, and
# ahx2wav links nothing but the runtime, as it says. Sanitizer builds link with
# --no-as-needed, so there the tools also list libraries they never call.
check_notices_cover_links() {
  local prefix=$1 notices=$2 p lib section libs sanitized file
  local files=("$prefix/bin/kel" "$prefix/bin/kelpack" "$prefix/bin/ahx2wav")
  while read -r file; do [ -z "$file" ] || files+=("$file"); done <<<"$(video_modules "$prefix")"
  for file in "${files[@]}"; do
    p=$(basename "$file")
    libs=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
    sanitized=0
    grep -qE '^lib(asan|ubsan|tsan)\.' <<<"$libs" && sanitized=1
    while read -r lib; do
      case $lib in libasan.* | libubsan.* | libtsan.*) continue ;; esac
      section=$(notice_of "$lib")
      [ -n "$section" ] || fail "$p links $lib, which THIRD-PARTY.md does not name"
      grep -q "^## $section" "$notices" || fail "THIRD-PARTY.md has no section $section for $lib"
      if [ "$p" = ahx2wav ] && [ $sanitized -eq 0 ] && [ "$section" != "C and C++ runtime" ]; then
        fail "ahx2wav links $lib, but THIRD-PARTY.md says it links only the runtime"
      fi
    done <<<"$libs"
  done
}

check_installed() {
  local prefix=$1 source=$2 work=$3
  local p f
  for p in kel kelpack ahx2wav; do
    [ -x "$prefix/bin/$p" ] || fail "missing program bin/$p"
    # A manual page, plain from cmake --install or compressed in the package.
    [ -s "$prefix/share/man/man1/$p.1" ] || [ -s "$prefix/share/man/man1/$p.1.gz" ] ||
      fail "missing manual page of $p"
  done
  for f in share/applications/kel.desktop share/icons/hicolor/scalable/apps/kel.svg \
           share/doc/kel/copyright share/doc/kel/changelog.gz share/doc/kel/THIRD-PARTY.md; do
    [ -s "$prefix/$f" ] || fail "missing file $f"
  done
  grep -qx 'Exec=kel %f' "$prefix/share/applications/kel.desktop" ||
    fail "desktop entry does not start kel on the file it opens"
  grep -qx 'Icon=kel' "$prefix/share/applications/kel.desktop" || fail "desktop entry names no icon kel"
  grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/kel.svg" || fail "the icon is not an SVG"

  # One version everywhere: each program, the Debian changelog's newest entry.
  check_notices_cover_links "$prefix" "$prefix/share/doc/kel/THIRD-PARTY.md"

  local version revision line notices option
  version=$(sed -n 's/^project(kel VERSION \([0-9.]*\).*/\1/p' "$source/CMakeLists.txt")
  [ -n "$version" ] || fail "no version in the top-level CMakeLists.txt"
  revision=$(expected_revision "$source")
  for p in kel kelpack ahx2wav; do
    line=$("$prefix/bin/$p" --version) || fail "$p --version failed"
    case $line in
      "$p $version (git $revision)" | "$p $version (git $revision-modified)") ;;
      *) fail "$p --version says '$line', not $version built from $revision (a build older than the last commit?)" ;;
    esac
    for option in --licence --license; do
      notices=$("$prefix/bin/$p" $option) || fail "$p $option failed"
      grep -q '^Permission is hereby granted, free of charge' <<<"$notices" ||
        fail "$p $option does not print the MIT licence"
      grep -q 'The FreeType Project (www.freetype.org)' <<<"$notices" ||
        fail "$p $option does not credit FreeType"
    done
  done
  zcat "$prefix/share/doc/kel/changelog.gz" | head -1 | grep -q "^kel ($version) " ||
    fail "the Debian changelog does not start with version $version"
  grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
    "$prefix/share/doc/kel/copyright" || fail "copyright is not in the machine-readable format"
  # The copyright file ends with the permission text of LICENSE, line for line
  # (LICENSE's first four lines are its title and copyright line).
  local body=$(($(wc -l <"$source/LICENSE") - 4))
  diff <(tail -n "$body" "$source/LICENSE" | sed 's/^$/./') \
       <(tail -n "$body" "$prefix/share/doc/kel/copyright" | sed 's/^ //') >/dev/null ||
    fail "copyright does not carry the text of LICENSE"

  # A small presentation plays headless and its frame shows the page text.
  mkdir -p "$work/show"
  printf '<SETPAGEBORDERS left=100 right=1180 top=100 bottom=900>\r\n<SETENGINE text>\r\n' \
    >"$work/show/config.txt"
  printf '<FONT type=0 color=FFFF00>Played by the installed kel.\r\n' >"$work/show/kel.txt"
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$prefix/bin/kel" --headless --dir "$work/show" \
    --frames 40 --png-at 40 --out "$work/frames" || fail "the installed kel did not play"
  [ "$(identify -format '%k' "$work/frames/frame-000040.png")" -gt 1 ] ||
    fail "the installed kel drew a frame of one colour"

  # kel links none of FFmpeg: --video loads the installed video module, and FFmpeg with it.
  if readelf -d "$prefix/bin/kel" | grep -qE '\[lib(avcodec|avformat|avutil|swscale|swresample)\.so'; then
    fail "kel links FFmpeg's libraries itself instead of through its video module"
  fi
  LD_DEBUG=files SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$prefix/bin/kel" --headless \
    --dir "$work/show" --frames 5 >"$work/loaded.txt" 2>&1 || fail "the installed kel did not play"
  ! grep -qE 'file=[^ ]*(kel-video-|libavcodec)' "$work/loaded.txt" ||
    fail "kel loaded its video module or FFmpeg for a run without --video"
  local said
  if said=$(SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "$prefix/bin/kel" --headless \
      --dir "$work/show" --frames 10 --video "$work/run.mp4" 2>&1); then
    [ -n "$(video_modules "$prefix")" ] || fail "kel wrote a video without an installed video module"
    [ "$(ffprobe -v error -count_frames -select_streams v -show_entries stream=codec_name,nb_read_frames \
      -of csv=p=0 "$work/run.mp4")" = h264,10 ] || fail "the installed kel's video does not hold its 10 frames"
  else
    grep -q 'built without FFmpeg' <<<"$said" || fail "the installed kel could not write a video: $said"
    [ -z "$(video_modules "$prefix")" ] || fail "a video module is installed beside a kel built without one"
  fi

  # A bundle made by the installed kelpack plays with no kel.dat beside it.
  mkdir -p "$work/src" "$work/run"
  printf '<SETENGINE exit>\r\n' >"$work/src/config.txt"
  printf 'Bundled.\r\n' >"$work/src/kel.txt"
  "$prefix/bin/kelpack" build "$work/src" -o "$work/kel.dat" >/dev/null
  "$prefix/bin/kelpack" bundle "$work/kel.dat" -o "$work/run/invitation" >/dev/null
  # The plain player finds nothing there; the bundle plays its own archive.
  if (cd "$work/run" && SDL_VIDEODRIVER=dummy "$prefix/bin/kel" --headless --frames 5 2>/dev/null); then
    fail "the plain player started without a data file"
  fi
  (cd "$work/run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./invitation --headless --frames 5) ||
    fail "the bundle did not play"
  # Opened from a file manager (Exec=kel %f): the data file or the bundle as the one argument.
  local opened
  for opened in "$work/kel.dat" "$work/run/invitation"; do
    (cd "$work/run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy \
      "$prefix/bin/kel" --headless --frames 5 "$opened") || fail "kel did not play $opened"
  done
}
