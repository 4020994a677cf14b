# shellcheck shell=bash
# Debian source packages through a private apt configuration: the machine's mirror
# with deb-src lines, the lists kept in a cache folder, the machine's own apt setup
# left untouched. Sourced by the cross builds (build-windows.sh, build-web.sh), which
# set `cache_root` and `log` first.

apt_dir=""
apt_args=()
setup_apt() {
  apt_dir=$(mktemp -d)
  local lists=$cache_root/apt-lists
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/cache/archives/partial" "$lists/partial"
  local mirror security
  mirror=$(apt_mirror 'debian' http://deb.debian.org/debian)
  security=$(apt_mirror 'debian-security' http://deb.debian.org/debian-security)
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  {
    echo "deb-src [signed-by=$keyring] $mirror bookworm main"
    echo "deb-src [signed-by=$keyring] $mirror bookworm-updates main"
    echo "deb-src [signed-by=$keyring] $security bookworm-security main"
  } >"$apt_dir/sources.list"
  apt_args=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$lists" -o "Dir::Cache=$apt_dir/cache" -o "Debug::NoLocking=1")
  # Root's own folders are closed to apt's download user.
  [ "$(id -u)" -eq 0 ] && apt_args+=(-o "APT::Sandbox::User=root")
  apt-get "${apt_args[@]}" -q update >&2
}

# The URI the machine's own sources use for a Debian archive (path ends in $1).
apt_mirror() {
  local uri
  uri=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
    grep -oE "https?://[^ ]+/$1/?( |\$)" | head -1 | tr -d ' ' || true)
  echo "${uri:-$2}"
}

# Versions of a source package in the lists, newest first.
source_versions() {
  apt-cache "${apt_args[@]}" showsrc --only-source "$1" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -u | sort -r -V
}

# Fetches and unpacks the newest version of a source package that the mirror can
# serve into the current folder; prints the version. A mirror may list a version
# whose files it does not hold yet, so older ones are tried next.
fetch_source() {
  local name=$1 version suite
  for version in $(source_versions "$name"); do
    if apt-get "${apt_args[@]}" -q source "$name=$version" >fetch-$name.log 2>&1; then
      echo "$version"; return
    fi
    for suite in bookworm-security bookworm-updates bookworm; do
      if apt-get "${apt_args[@]}" -q --print-uris source "$name/$suite" 2>/dev/null |
        grep -q "_${version#*:}.dsc" &&
        apt-get "${apt_args[@]}" -q source "$name/$suite" >>fetch-$name.log 2>&1; then
        echo "$version"; return
      fi
    done
  done
  log "cannot fetch the source of $name"; cat fetch-$name.log >&2; return 1
}

# Installs the Debian packages of the list that are missing.
install_missing_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
