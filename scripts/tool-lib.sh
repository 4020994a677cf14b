# shellcheck shell=bash
# What the tools that time the demo in a built tree share (soak.sh, video-speed.sh).

# Sets `kel` and `data`, the player and the demo of the build tree $2, and `work`, a
# scratch folder removed at exit; or says what is missing, in the name of the tool $1,
# and exits.
use_build_tree() {
  local tool=$1 need
  kel=$2/src/app/kel
  data=$2/demo/kel.dat
  for need in "$kel" "$data" /usr/bin/time; do
    [ -e "$need" ] || { echo "$tool: $need is missing (build the tree, install time)" >&2; exit 1; }
  done
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
}
