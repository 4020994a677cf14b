#!/usr/bin/env bash
# The Debian package installed on this machine with apt-get, as a user would:
# its Depends name the libraries the player links, the installed programs pass
# the same checks as a cmake --install, `man kel` reads; then it is removed.
# Changes the system: run by scripts/run-tests.sh as root (or with sudo), not by ctest.
#   tests/install/package_test.sh kel_VERSION_amd64.deb
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/checks.sh
source "$here/checks.sh"
# Two CI runs on one machine take turns for the package lock.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -q)
[ "$(id -u)" -eq 0 ] || apt=(sudo "${apt[@]}")

[ "$(dpkg-deb -f "$deb" Package)" = kel ] || fail "the package is not named kel"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libsdl2-2.0-0 libsdl2-image-2.0-0 libfreetype6 libfontconfig1 libopenmpt0 libmpg123-0; do
  [[ ", $depends," == *", $lib "* ]] || fail "Depends does not name $lib: $depends"
done
# The video module links FFmpeg's libraries, so a package that holds it depends on them.
contents=$(dpkg-deb -c "$deb")
if grep -q '/kel/kel-video-[^/]*\.so$' <<<"$contents"; then
  for lib in libavcodec libavformat libavutil libswscale libswresample; do
    [[ ", $depends," == *", $lib"[0-9]* ]] || fail "Depends does not name $lib, which the video module links: $depends"
  done
fi

if dpkg-query -W -f='${Status}' kel 2>/dev/null | grep -q 'ok installed'; then
  fail "a kel package is installed already; this test does not replace it"
fi
work=$(mktemp -d)
removed=0
cleanup() {
  [ $removed -eq 1 ] || "${apt[@]}" remove kel >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
# apt reads the file as its own user, so it must be able to reach it.
cp "$deb" "$work/" && chmod 755 "$work" && chmod 644 "$work/$(basename "$deb")"
# Machines set up to leave manual pages out would drop ours; keep them in.
"${apt[@]}" -o DPkg::Options::=--path-include='/usr/share/man/man1/k*' \
  -o DPkg::Options::=--path-include='/usr/share/man/man1/ahx2wav*' \
  install "$work/$(basename "$deb")" >/dev/null

mkdir "$work/scratch"
check_installed /usr "$(cd "$here/../.." && pwd)" "$work/scratch"
[ "$(command -v kel)" = /usr/bin/kel ] || fail "kel is not on the PATH after installing"
kel --version
page=$(LC_ALL=C MANPAGER=cat MANWIDTH=80 man kel 2>/dev/null) || fail "man kel failed"
grep -q -- '--headless' <<<"$page" || fail "man kel does not show the manual page of kel"

"${apt[@]}" remove kel >/dev/null
removed=1
[ ! -e /usr/bin/kel ] || fail "/usr/bin/kel is still there after removing the package"
echo "package ok: installed, checked and removed"
