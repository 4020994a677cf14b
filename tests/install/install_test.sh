#!/usr/bin/env bash
# cmake --install of this build gives the three programs, their manual pages,
# the desktop entry, the icon and the notices, all telling one version.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/install/checks.sh
source "$here/checks.sh"
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
mkdir "$prefix/work"
check_installed "$prefix" "$(cd "$here/../.." && pwd)" "$prefix/work"
echo "install ok"
