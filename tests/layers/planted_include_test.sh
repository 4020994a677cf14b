#!/usr/bin/env bash
# The include check must fail on each kind of wrong edge planted in a scratch copy of
# the sources, and pass on the copy before any is planted.
set -euo pipefail
source_root=$1
scratch=$2
check="$source_root/scripts/check-layers.sh"

fresh_copy() {
  rm -rf "$scratch"
  mkdir -p "$scratch"
  cp -r "$source_root/src" "$scratch/src"
}

fresh_copy
bash "$check" "$scratch/src" >/dev/null || { echo "the untouched copy fails the check"; exit 1; }

# file to plant in | include line | the message names this
cases=(
  "gfx/surface.cpp|#include \"engine/engine.h\"|engine may not be included from gfx"
  "engine/engine.cpp|#include \"script/script.h\"|script may not be included from engine"
  "render/status.cpp|#include \"music/music.h\"|music may not be included from render"
  "script/script.cpp|#include \"frame/layout.h\"|frame may not be included from script"
  "music/ahx/mixer.cpp|#include \"music/music.h\"|music may not be included from music/ahx"
  "platform/audio.cpp|#include \"archive/archive.h\"|archive may not be included from platform"
  "tag/tag.cpp|#include \"nowhere/thing.h\"|of no layer"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r file line expected <<<"$entry"
  fresh_copy
  printf '%s\n' "$line" >>"$scratch/src/$file"
  if output=$(bash "$check" "$scratch/src" 2>&1); then
    echo "not caught: $line in $file"
    exit 1
  fi
  grep -qF "$expected" <<<"$output" || { echo "for $file the check said: $output"; exit 1; }
done
rm -rf "$scratch"
echo "every planted include was caught"
