#!/usr/bin/env bash
# The npm side of the editor support, kept in a build folder so a rebuild installs nothing:
#   editor-tools.sh BUILD_DIR tools    the tokeniser and the packager (pinned by their lock file)
#   editor-tools.sh BUILD_DIR vsix     the VS Code extension packaged as BUILD_DIR/editors/kel-tags.vsix
# Each step is skipped when its lock file has not changed since it last ran.
set -euo pipefail
build=$(cd "$1" && pwd)
step=$2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
out=$build/editors
cache=$out/npm-cache
mkdir -p "$out"

# Installs the lock file's packages into $1 unless they are there already.
install() {
  local dir=$1 lock=$2 omit=${3:-}
  local stamp=$dir/.installed
  if [ -f "$stamp" ] && cmp -s "$lock" "$stamp" && [ -d "$dir/node_modules" ]; then
    return
  fi
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error --cache "$cache" $omit >/dev/null)
  cp "$lock" "$stamp"
}

case $step in
  tools)
    mkdir -p "$out/tools"
    cp "$source_dir/tests/editors/package.json" "$source_dir/tests/editors/package-lock.json" "$out/tools/"
    install "$out/tools" "$source_dir/tests/editors/package-lock.json"
    ;;
  vsix)
    "$0" "$build" tools
    stage=$out/vscode
    mkdir -p "$stage"
    # The extension's own files, fresh each time; its node_modules stay.
    find "$stage" -mindepth 1 -maxdepth 1 ! -name node_modules ! -name .installed -exec rm -rf {} +
    cp -r "$source_dir/editors/vscode/." "$stage/"
    cp "$source_dir/LICENSE" "$stage/LICENSE"
    install "$stage" "$source_dir/editors/vscode/package-lock.json" --omit=dev
    rm -f "$out/kel-tags.vsix"
    if ! (cd "$stage" && "$out/tools/node_modules/.bin/vsce" package --allow-missing-repository \
      --allow-star-activation -o "$out/kel-tags.vsix") >"$out/vsce.log" 2>&1; then
      cat "$out/vsce.log" >&2
      exit 1
    fi
    ;;
  *)
    echo "usage: editor-tools.sh BUILD_DIR tools|vsix" >&2
    exit 2
    ;;
esac
