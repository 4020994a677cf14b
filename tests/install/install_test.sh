#!/usr/bin/env bash
# cmake --install of this build must give the three programs, their manual pages
# and the desktop entry, and the installed kelpack must find the installed player.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/kel bin/kelpack bin/ahx2wav; do
  [ -x "$prefix/$f" ] || { echo "missing program $f"; exit 1; }
done
for f in share/man/man1/kel.1 share/man/man1/kelpack.1 share/man/man1/ahx2wav.1 \
         share/applications/kel.desktop; do
  [ -s "$prefix/$f" ] || { echo "missing file $f"; exit 1; }
done
grep -qx 'Exec=kel' "$prefix/share/applications/kel.desktop" || { echo "desktop entry does not start kel"; exit 1; }
"$prefix/bin/kel" --version | grep -q '^kel ' || { echo "installed kel does not run"; exit 1; }
# A bundle made by the installed kelpack plays with no kel.dat beside it.
work=$prefix/work
mkdir -p "$work/src" "$work/run"
printf '<SETENGINE exit>\n' > "$work/src/config.txt"
"$prefix/bin/kelpack" build "$work/src" -o "$work/kel.dat" >/dev/null
"$prefix/bin/kelpack" bundle "$work/kel.dat" -o "$work/run/invitation" >/dev/null
# The plain player finds nothing there; the bundle plays its own archive.
if (cd "$work/run" && SDL_VIDEODRIVER=dummy "$prefix/bin/kel" --headless --frames 5 2>/dev/null); then
  echo "the plain player started without a data file"; exit 1
fi
(cd "$work/run" && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ./invitation --headless --frames 5)
echo "install ok"
