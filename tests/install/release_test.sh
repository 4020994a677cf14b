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

bash "$root/scripts/release.sh" --build "$1" "$out/release"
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
if [ -f "$zip" ]; then
  listing=$(cmake -E tar tf "$zip")
  for f in kel.exe kelpack.exe ahx2wav.exe LICENSE.txt THIRD-PARTY.md SOURCE.txt \
           licences/mpg123.txt licences/LGPL-2.1.txt licences/libopenmpt.txt licences/FreeType.txt; do
    grep -qx "kel-$version-windows-x86_64/$f" <<<"$listing" || fail "$zip lacks $f"
  done
else
  echo "release test: no Windows build, so no zip to check"
fi

bash "$here/package_test.sh" "$deb"
echo "release ok"
