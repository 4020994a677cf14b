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

# The Windows build when it is there; else, where the cross toolchain (whose
# runtime notices the zip carries) is installed, three stand-in files, so the
# zip's making is tested; else no zip, and the script must say so.
windows=${KEL_WINDOWS_BUILD:-$root/build-windows}
if [ ! -f "$windows/bin/kel.exe" ]; then
  windows=$out/windows
  if [ -f /usr/share/doc/mingw-w64-common/copyright ] &&
     [ -f /usr/share/doc/gcc-mingw-w64-base/copyright ]; then
    mkdir -p "$windows/bin"
    for exe in kel kelpack ahx2wav; do echo "stand-in for $exe.exe" >"$windows/bin/$exe.exe"; done
  fi
fi
bash "$root/scripts/release.sh" --build "$1" --windows "$windows" "$out/release" 2>"$out/release.log" ||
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
  for f in kel.exe kelpack.exe ahx2wav.exe LICENSE.txt THIRD-PARTY.md SOURCE.txt \
           licences/mpg123.txt licences/LGPL-2.1.txt licences/libopenmpt.txt licences/FreeType.txt \
           licences/libtiff.txt licences/mingw-w64-runtime.txt; do
    [ -s "$out/zip/kel-$version-windows-x86_64/$f" ] || fail "$zip lacks $f"
  done
  cmp "$out/zip/kel-$version-windows-x86_64/kel.exe" "$windows/bin/kel.exe" ||
    fail "$zip holds another kel.exe than the Windows build's"
else
  [ ! -e "$zip" ] || fail "a zip without a Windows build"
  grep -q 'no Windows zip this time' "$out/release.log" || fail "release.sh did not say it made no zip"
fi

bash "$here/package_test.sh" "$deb"
echo "release ok"
