#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, so the layer
# picture in docs/ARCHITECTURE.md stays true. Usage: check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/../src}

# Layers, lowest first; folders on one line are side by side and may not include
# each other.
layers=(
  "platform video"
  "gfx tag music/ahx archive"
  "engine"
  "music render"
  "script"
  "frame"
  "check"
  "app"
)

# One pass over every include line: awk holds the layer table, so the check costs one
# process however many files there are.
layer_table=$(for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do printf '%s=%s ' "$folder" "$i"; done
done)

find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z |
  xargs -0 -r awk -v root="$root/" -v table="$layer_table" '
  function folder_of(path) {  # the layer folder of a path, longest match first
    if (path ~ /^music\/ahx\//) return "music/ahx"
    sub(/\/.*/, "", path)
    return path
  }
  BEGIN {
    n = split(table, pairs, " ")
    for (i = 1; i <= n; ++i) { split(pairs[i], kv, "="); level[kv[1]] = kv[2] }
  }
  FNR == 1 {
    file = substr(FILENAME, length(root) + 1)
    from = folder_of(file)
    known = from in level
    if (!known) { print file ": folder \x27" from "\x27 is in no layer"; failed = 1 }
  }
  known && /^[ \t]*#[ \t]*include[ \t]*"/ {
    target = $0
    sub(/^[^"]*"/, "", target)
    sub(/".*/, "", target)
    to = folder_of(target)
    if (!(to in level)) { print file ": includes \"" target "\" of no layer"; failed = 1; next }
    if (to == from) next
    if (level[to] + 0 >= level[from] + 0) {
      print file ": includes \"" target "\" (" to " may not be included from " from ")"
      failed = 1
    }
  }
  END { exit failed }
'
