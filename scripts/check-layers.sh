#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own, so the layer
# picture in docs/ARCHITECTURE.md stays true. Usage: check-layers.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/../src}

# Layers, lowest first; folders on one line are side by side and may not include
# each other.
layers=(
  "platform archive video"
  "gfx tag music/ahx"
  "engine"
  "music render"
  "script"
  "frame"
  "check"
  "app"
)

declare -A level
for i in "${!layers[@]}"; do
  for folder in ${layers[$i]}; do level[$folder]=$i; done
done

folder_of() {  # the layer folder of a path relative to the root, longest match first
  local path=$1
  case $path in
    music/ahx/*) echo music/ahx ;;
    *) echo "${path%%/*}" ;;
  esac
}

status=0
while IFS= read -r file; do
  rel=${file#"$root"/}
  from=$(folder_of "$rel")
  if [ -z "${level[$from]+set}" ]; then
    echo "$rel: folder '$from' is in no layer"
    status=1
    continue
  fi
  while IFS= read -r target; do
    to=$(folder_of "$target")
    [ -n "${level[$to]+set}" ] || { echo "$rel: includes \"$target\" of no layer"; status=1; continue; }
    [ "$to" = "$from" ] && continue
    if [ "${level[$to]}" -ge "${level[$from]}" ]; then
      echo "$rel: includes \"$target\" ($to may not be included from $from)"
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find "$root" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
exit $status
