#!/usr/bin/env bash
# Makes every file of a release in OUTDIR:
#   kel_VERSION_amd64.deb                  the Debian package (checked by lintian)
#   kel-VERSION-windows-x86_64.zip         the Windows programs, the demo as
#                                          invitation.exe, a README for Windows
#                                          and the notices (CR LF line ends), when
#                                          the Windows build exists
#   kel-VERSION-web.zip                    the web player (and kelpack for Node) and
#                                          their notices, when the web build exists
#   kel-VERSION-invitation.html            the demo as one web page, with it
#   kel-VERSION-src.tar.gz                 the source, by git archive of HEAD
#   SHA256SUMS                             the checksums of the files above
#
#   scripts/release.sh [--build DIR] [--windows DIR] [--web DIR] OUTDIR
#
# --build: the Linux build folder to package (default build/package). A folder
# that is not configured yet is configured as a release build with Debian's
# hardening flags; a configured one is used as it is.
# --windows: the Windows build folder (default build-windows, or
# $KEL_WINDOWS_BUILD) whose bin/ holds kel.exe, kelpack.exe and ahx2wav.exe.
# --web: the web build folder (default build-web, or $KEL_WEB_BUILD) whose bin/ holds
# kel-web.js and kel-web.wasm (scripts/build-web.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/package
windows=${KEL_WINDOWS_BUILD:-$root/build-windows}
web=${KEL_WEB_BUILD:-$root/build-web}
out=""
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --windows) windows=$2; shift 2 ;;
    --web) web=$2; shift 2 ;;
    -h | --help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "release: unknown option $1" >&2; exit 1 ;;
    *) [ -z "$out" ] || { echo "release: one OUTDIR only" >&2; exit 1; }; out=$1; shift ;;
  esac
done
[ -n "$out" ] || { echo "usage: scripts/release.sh [--build DIR] [--windows DIR] [--web DIR] OUTDIR" >&2; exit 1; }
log() { echo "release: $*" >&2; }

# Folders as the caller named them, before the script moves to the source root.
mkdir -p "$out" "$build"
out=$(cd "$out" && pwd)
build=$(cd "$build" && pwd)
windows=$(realpath -m "$windows")
web=$(realpath -m "$web")
cd "$root"
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  log "warning: the tree has uncommitted changes; the source archive is of HEAD, the programs are not"
fi

# --- the Debian package ---
if [ ! -f "$build/CMakeCache.txt" ]; then
  log "configuring $build as a release build"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=OFF \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
else
  cmake "$build" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target kel kelpack ahx2wav demo >/dev/null
version=$(cat "$build/kel-version.txt")
staging=$build/release-staging
rm -rf "$staging"
(cd "$build" && cpack -G DEB -B "$staging" >/dev/null)
deb=kel_${version}_amd64.deb
[ -f "$staging/$deb" ] || { log "cpack made no $deb"; exit 1; }
mv "$staging/$deb" "$out/$deb"
rm -rf "$staging"
if command -v lintian >/dev/null; then
  # lintian warns that it runs as root; that is CI's way, not the package's.
  lintian --fail-on error "$out/$deb" 2> >(grep -v 'running with root privileges' >&2) ||
    { log "lintian found errors in $deb"; exit 1; }
else
  log "lintian is not installed (scripts/setup.sh installs it); the package is unchecked"
fi
made=("$deb")

# --- the Windows zip ---
exes=(kel.exe kelpack.exe ahx2wav.exe)
# Text found only in a program that holds mpg123: the library's own messages name its sources.
mpg123_mark='[src/libmpg123/'
have_windows=1
for exe in "${exes[@]}"; do
  [ -f "$windows/bin/$exe" ] || have_windows=0
done
if [ $have_windows -eq 0 ]; then
  log "no Windows build in $windows/bin (scripts/build-windows.sh makes it): no Windows zip this time"
else
  name=kel-$version-windows-x86_64
  zipdir=$build/release-zip
  rm -rf "$zipdir"
  dir=$zipdir/$name
  mkdir -p "$dir/licences"
  for exe in "${exes[@]}"; do cp "$windows/bin/$exe" "$dir/"; done
  # The demo wrapped into kel.exe: something to double-click at once.
  "$build/tools/kelpack/kelpack" bundle "$build/demo/kel.dat" -o "$dir/invitation.exe" \
    --player "$windows/bin/kel.exe"
  sed "s/@VERSION@/$version/g" docs/windows/README.txt >"$dir/README.txt"
  cp LICENSE "$dir/LICENSE.txt"
  cp THIRD-PARTY.md CHANGELOG.md README.md "$dir/"
  # The libraries are static inside the .exe, so their notices travel with it:
  # Debian's copyright file of each, from the same source packages the
  # Windows build compiles.
  notices=(SDL2:libsdl2-2.0-0 SDL2_image:libsdl2-image-2.0-0 FreeType:libfreetype6
    zlib:zlib1g libpng:libpng16-16 libjpeg-turbo:libjpeg62-turbo libtiff:libtiff6 mpg123:libmpg123-0
    libopenmpt:libopenmpt0 mingw-w64-runtime:mingw-w64-common gcc-runtime:gcc-mingw-w64-base)
  common=/usr/share/common-licenses
  for pair in "${notices[@]}"; do
    file=/usr/share/doc/${pair#*:}/copyright
    [ -f "$file" ] || { log "missing $file: install ${pair#*:} to ship the notice of ${pair%%:*}"; exit 1; }
    # A licence that a notice finds in Debian's folder travels beside it, and the
    # notice points there instead.
    for licence in $(grep -oE "$common/[A-Za-z0-9-]+(\.[0-9]+)*" "$file" | sed "s|$common/||" | sort -u); do
      [ -f "$common/$licence" ] || { log "$file names $common/$licence, which is missing"; exit 1; }
      cp -L "$common/$licence" "$dir/licences/$licence.txt"
    done
    sed -E "s#$common/([A-Za-z0-9-]+(\.[0-9]+)*)#licences/\1.txt#g" "$file" >"$dir/licences/${pair%%:*}.txt"
  done
  cp "$common/LGPL-2.1" "$dir/licences/LGPL-2.1.txt"
  # The programs that hold mpg123, as the programs themselves tell.
  holders=""
  for exe in "${exes[@]}" invitation.exe; do
    if grep -qaF "$mpg123_mark" "$dir/$exe"; then holders+="${holders:+, }$exe"; fi
  done
  [ -n "$holders" ] || { log "no program of the zip holds mpg123: not the Windows build expected"; exit 1; }
  mpg123_version=$(dpkg-query -W -f='${source:Version}' libmpg123-0)
  cat >"$dir/SOURCE.txt" <<EOF
KEL $version for Windows

The source of these programs is kel-$version-src.tar.gz, published beside
this zip, under the MIT licence. scripts/build-windows.sh in it builds the
programs again, with the libraries cross-built from Debian's source packages.

These programs contain mpg123 (GNU LGPL 2.1, see licences/LGPL-2.1.txt),
linked statically: $holders.
Everything needed to relink them with a changed mpg123 is in that source
archive: KEL's own source and scripts/build-windows.sh, which builds the
libraries and links the programs; build your mpg123 in place of Debian's
there. invitation.exe is kel.exe with the demo appended ("kelpack bundle
kel.dat -o invitation.exe --player kel.exe" makes it again). The mpg123
linked here is Debian's source package mpg123, version $mpg123_version
("apt-get source mpg123=$mpg123_version").
EOF
  # Text as Windows' own editors show it: lines ending in CR LF.
  find "$dir" -type f \( -name '*.txt' -o -name '*.md' \) -print0 |
    xargs -0 sed -i -e 's/\r$//' -e 's/$/\r/'
  stamp=$(git log -1 --format=%cd --date=rfc2822 HEAD)
  # Files in a sorted list, stamped with the time of the commit.
  (cd "$zipdir" && find "$name" -type f | LC_ALL=C sort >files &&
    cmake -E tar cf "$out/$name.zip" --format=zip --mtime="$stamp" --files-from=files)
  rm -rf "$zipdir"
  made+=("$name.zip")
fi

# --- the web zip and the demo's page ---
if [ ! -f "$web/bin/kel-web.js" ] || [ ! -f "$web/bin/kel-web.wasm" ]; then
  log "no web build in $web/bin (scripts/build-web.sh makes it): no web zip this time"
else
  name=kel-$version-web
  zipdir=$build/release-zip
  rm -rf "$zipdir"
  mkdir -p "$zipdir/$name/licences"
  for file in kel-web.js kel-web.wasm kelpack-node.js kelpack-node.wasm; do
    cp "$web/bin/$file" "$zipdir/$name/"
  done
  cp LICENSE "$zipdir/$name/LICENSE.txt"
  cp THIRD-PARTY.md CHANGELOG.md README.md "$zipdir/$name/"
  # Inside the player, as in kel.exe: every library, emscripten's runtime and the two
  # faces it carries.
  notices=(SDL2:libsdl2-2.0-0 SDL2_image:libsdl2-image-2.0-0 FreeType:libfreetype6
    zlib:zlib1g libpng:libpng16-16 libjpeg-turbo:libjpeg62-turbo libtiff:libtiff6 mpg123:libmpg123-0
    libopenmpt:libopenmpt0 emscripten:emscripten Tahoma:fonts-wine DejaVu:fonts-dejavu-core)
  for pair in "${notices[@]}"; do
    file=/usr/share/doc/${pair#*:}/copyright
    [ -f "$file" ] || { log "missing $file: install ${pair#*:} to ship the notice of ${pair%%:*}"; exit 1; }
    cp "$file" "$zipdir/$name/licences/${pair%%:*}.txt"
  done
  cp /usr/share/common-licenses/LGPL-2.1 "$zipdir/$name/licences/LGPL-2.1.txt"
  mpg123_version=$(dpkg-query -W -f='${source:Version}' libmpg123-0)
  cat >"$zipdir/$name/SOURCE.txt" <<EOF
KEL $version for the web

kel-web.js and kel-web.wasm are the web player; "kelpack web" makes a page of
it and a data file (with Node: node kelpack-node.js web kel.dat -o
invitation.html --player .). The source is kel-$version-src.tar.gz, published
beside this zip, under the MIT licence; scripts/build-web.sh in it builds the
player again, with the libraries built from Debian's source packages.

The player contains mpg123 (GNU LGPL 2.1, see licences/LGPL-2.1.txt), linked
statically, and Wine's Tahoma (LGPL 2.1 or later). Everything needed to link
the player again with a changed mpg123, or with another face, is in that
source archive: KEL's own source and scripts/build-web.sh, which builds the
libraries and links the player. The mpg123 linked here is Debian's source
package mpg123, version $mpg123_version ("apt-get source mpg123=$mpg123_version").
EOF
  stamp=$(git log -1 --format=%cd --date=rfc2822 HEAD)
  (cd "$zipdir" && find "$name" -type f | LC_ALL=C sort >files &&
    cmake -E tar cf "$out/$name.zip" --format=zip --mtime="$stamp" --files-from=files)
  rm -rf "$zipdir"
  made+=("$name.zip")
  page=kel-$version-invitation.html
  "$build/tools/kelpack/kelpack" web "$build/demo/kel.dat" -o "$out/$page" --player "$web/bin"
  made+=("$page")
fi

# --- the source archive ---
src=kel-$version-src.tar.gz
git archive --format=tar.gz --prefix="kel-$version/" -o "$out/$src" HEAD
made+=("$src")

(cd "$out" && sha256sum -- "${made[@]}" >SHA256SUMS)
log "made in $out: ${made[*]} SHA256SUMS"
