#!/usr/bin/env bash
# scripts/release.sh end to end into a temporary folder: every file listed in
# SHA256SUMS and every checksum right, the archives holding what they should,
# then the package installed and removed by package_test.sh.
#   tests/install/release_test.sh BUILD_FOLDER
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
# shellcheck source=tests/install/checks.sh
source "$here/checks.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# The text by which release.sh tells a program that holds mpg123.
mpg123_mark=$(sed -n "s/^mpg123_mark='\(.*\)'$/\1/p" "$root/scripts/release.sh")
[ -n "$mpg123_mark" ] || fail "release.sh sets no mpg123_mark"
# The Windows build when it is there; else, where the cross toolchain (whose
# runtime notices the zip carries) is installed, three stand-in files, so the
# zip's making is tested; else no zip, and the script must say so.
windows=${KEL_WINDOWS_BUILD:-$root/build-windows}
if [ ! -f "$windows/bin/kel.exe" ]; then
  windows=$out/windows
  if [ -f /usr/share/doc/mingw-w64-common/copyright ] &&
     [ -f /usr/share/doc/gcc-mingw-w64-base/copyright ]; then
    mkdir -p "$windows/bin"
    # Programs in name (MZ) only; kel and kelpack hold mpg123 as release.sh looks for it.
    echo "MZ stand-in for ahx2wav.exe" >"$windows/bin/ahx2wav.exe"
    for exe in kel kelpack; do
      echo "MZ stand-in for $exe.exe, holding $mpg123_mark" >"$windows/bin/$exe.exe"
    done
  fi
fi
# The web build when it is there; else no web zip and no page, and the script says so.
web=${KEL_WEB_BUILD:-$root/build-web}
[ -f "$web/bin/kel-web.wasm" ] || web=$out/no-web
bash "$root/scripts/release.sh" --build "$1" --windows "$windows" --web "$web" "$out/release" \
  2>"$out/release.log" ||
  { cat "$out/release.log" >&2; fail "release.sh failed"; }
cat "$out/release.log" >&2
cd "$out/release"
version=$(sed -n 's/^project(kel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

[ -s SHA256SUMS ] || fail "no SHA256SUMS"
sha256sum --check --strict --quiet SHA256SUMS || fail "a checksum does not match"
diff <(find . -maxdepth 1 -type f ! -name SHA256SUMS -printf '%f\n' | sort) <(sed 's/^[0-9a-f]\{64\}  //' SHA256SUMS | sort) ||
  fail "SHA256SUMS does not list exactly the files of the release"

deb=kel_${version}_amd64.deb
[ -f "$deb" ] || fail "no $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$deb is not version $version"

# The source archive is HEAD, and knows its revision without git.
src=kel-$version-src.tar.gz
[ -f "$src" ] || fail "no $src"
diff <(tar -tzf "$src" | grep -v '/$' | sed "s|^kel-$version/||" | sort) \
     <(git -C "$root" ls-tree -r --name-only HEAD | sort) >/dev/null ||
  fail "$src does not hold exactly the files of HEAD"
[ "$(tar -xzOf "$src" "kel-$version/cmake/revision.txt")" = "$(git -C "$root" rev-parse HEAD)" ] ||
  fail "$src does not carry its revision in cmake/revision.txt"

zip=kel-$version-windows-x86_64.zip
if [ -f "$windows/bin/kel.exe" ]; then
  [ -f "$zip" ] || fail "no $zip"
  mkdir "$out/zip"
  (cd "$out/zip" && cmake -E tar xf "$out/release/$zip")
  z=$out/zip/kel-$version-windows-x86_64
  # What a Windows user finds at the top, and nothing else.
  diff <(cd "$z" && find . -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort) \
    <(printf '%s\n' CHANGELOG.md LICENSE.txt README.md README.txt SOURCE.txt THIRD-PARTY.md \
      ahx2wav.exe invitation.exe kel.exe kelpack.exe | LC_ALL=C sort) ||
    fail "$zip holds other files than a Windows user expects"
  for f in licences/mpg123.txt licences/LGPL-2.1.txt licences/libopenmpt.txt licences/FreeType.txt \
           licences/libtiff.txt licences/mingw-w64-runtime.txt licences/SDL2.txt licences/gcc-runtime.txt; do
    [ -s "$z/$f" ] || fail "$zip lacks $f"
  done
  cmp "$z/kel.exe" "$windows/bin/kel.exe" || fail "$zip holds another kel.exe than the Windows build's"
  cmp -n "$(stat -c %s "$z/kel.exe")" "$z/kel.exe" "$z/invitation.exe" ||
    fail "invitation.exe in $zip is not kel.exe with the demo appended"
  grep -q "Double-click invitation.exe" "$z/README.txt" || fail "README.txt does not say how to play"
  # Every text ends its lines in CR LF, and names no Linux path.
  while IFS= read -r -d '' text; do
    awk '!/\r$/ { exit 1 }' "$text" || fail "${text#"$z"/} has a line without CR LF"
    ! grep -q "/usr/share" "$text" || [[ $text == */THIRD-PARTY.md ]] ||
      fail "${text#"$z"/} points to a Linux path"
  done < <(find "$z" -type f \( -name '*.txt' -o -name '*.md' \) -print0)
  # A licence a notice points to is in the zip.
  for named in $(grep -ohE 'licences/[A-Za-z0-9.-]+\.txt' "$z"/licences/*.txt "$z/SOURCE.txt" | sort -u); do
    [ -s "$z/$named" ] || fail "a notice points to $named, which $zip lacks"
  done
  # SOURCE.txt names every program that holds mpg123.
  for exe in kel.exe kelpack.exe ahx2wav.exe invitation.exe; do
    if grep -qaF "$mpg123_mark" "$z/$exe"; then
      grep -q "$exe" "$z/SOURCE.txt" || fail "SOURCE.txt does not name $exe, which holds mpg123"
    fi
  done
  grep -q 'kel.exe' "$z/SOURCE.txt" || fail "SOURCE.txt does not name kel.exe"
  # The real programs carry the icon, the version information and the manifest.
  if objdump=$(command -v x86_64-w64-mingw32-objdump) && head -c 2 "$z/kel.exe" | grep -q MZ &&
     [ "$(stat -c %s "$z/kel.exe")" -gt 100000 ]; then
    for exe in kel.exe kelpack.exe ahx2wav.exe; do
      resources=$("$objdump" -p "$z/$exe")
      # The type table's entries: icon, icon group, version information, manifest.
      for type in 03 0e 10 18; do
        grep -qE "^[0-9a-f]+   Entry: ID: 0x0000$type," <<<"$resources" ||
          fail "$exe has no resource of type 0x$type"
      done
      strings -el -n 3 "$z/$exe" | grep -qx KEL || fail "$exe names no product"
      strings -el "$z/$exe" | grep -qx "$version" || fail "$exe carries no version $version"
    done
  fi
else
  [ ! -e "$zip" ] || fail "a zip without a Windows build"
  grep -q 'no Windows zip this time' "$out/release.log" || fail "release.sh did not say it made no zip"
fi

webzip=kel-$version-web.zip
page=kel-$version-invitation.html
if [ -f "$web/bin/kel-web.wasm" ]; then
  [ -f "$webzip" ] || fail "no $webzip"
  mkdir "$out/webzip"
  (cd "$out/webzip" && cmake -E tar xf "$out/release/$webzip")
  for f in kel-web.js kel-web.wasm kelpack-node.js kelpack-node.wasm LICENSE.txt THIRD-PARTY.md \
           SOURCE.txt licences/mpg123.txt licences/LGPL-2.1.txt licences/emscripten.txt \
           licences/Tahoma.txt licences/DejaVu.txt; do
    [ -s "$out/webzip/kel-$version-web/$f" ] || fail "$webzip lacks $f"
  done
  cmp "$out/webzip/kel-$version-web/kel-web.wasm" "$web/bin/kel-web.wasm" ||
    fail "$webzip holds another player than the web build's"
  [ -s "$page" ] || fail "no $page"
  grep -q 'id="kel-wasm"' "$page" || fail "$page carries no player"
  grep -q 'id="kel-data"' "$page" || fail "$page carries no data file"
else
  [ ! -e "$webzip" ] && [ ! -e "$page" ] || fail "a web zip or page without a web build"
  grep -q 'no web zip this time' "$out/release.log" || fail "release.sh did not say it made no web zip"
fi

bash "$here/package_test.sh" "$deb"
echo "release ok"
