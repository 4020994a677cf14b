# shellcheck shell=bash
# Debian source packages through a private apt configuration: the machine's mirror
# with deb-src lines, the lists kept in a cache folder, the machine's own apt setup
# left untouched; and what the two cross builds do alike. Sourced by the cross builds
# (build-windows.sh, build-web.sh), which set `cache_root`, `jobs`, `deps`, `log`,
# `cmake_dep` and `recipe_hash`.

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

# --- what both cross builds do alike; the recipes call the build's own `cmake_dep` ---

# Runs a command with its output in the log $1, showing the log's end when it fails.
logged() {
  local file=$1
  shift
  "$@" >"$file" 2>&1 || { tail -40 "$file" >&2; return 1; }
}

# zlib's own configure, with the build's tools given as the assignments after $1.
zlib_recipe() {
  local src=$1
  shift
  (cd "$src" && logged "$src.configure.log" env "$@" ./configure --static --prefix="$prefix") || return 1
  logged "$src.build.log" make -C "$src" -j"$jobs" libz.a || return 1
  make -C "$src" install >"$src.install.log" 2>&1
}

build_tiff() {
  # Deflate, LZW, PackBits and JPEG: the codecs of the TIFFs pictures come in; no tools.
  cmake_dep "$1" -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF -Dtiff-docs=OFF -Dcxx=OFF \
    -Dzlib=ON -Djpeg=ON -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dzstd=OFF -Dwebp=OFF -Dlibdeflate=OFF \
    -Dtiff-opengl=OFF -Dsphinx=OFF -Dld-version-script=OFF
}

# PNG, JPEG and TIFF, and PNG saving; the options after $1 are the build's own.
sdl2_image_recipe() {
  local src=$1
  shift
  cmake_dep "$src" "$@" -DSDL2IMAGE_SAMPLES=OFF -DSDL2IMAGE_TESTS=OFF -DSDL2IMAGE_DEPS_SHARED=OFF \
    -DSDL2IMAGE_VENDORED=OFF -DSDL2IMAGE_BACKEND_STB=OFF -DSDL2IMAGE_AVIF=OFF -DSDL2IMAGE_JXL=OFF \
    -DSDL2IMAGE_TIF=ON -DSDL2IMAGE_WEBP=OFF -DSDL2IMAGE_SVG=OFF -DSDL2IMAGE_PNG=ON \
    -DSDL2IMAGE_JPG=ON -DSDL2IMAGE_PNG_SAVE=ON -DSDL2IMAGE_JPG_SAVE=OFF || return 1
  # Its CMake writes a .pc file only for a shared library.
  local version
  version=$(sed -n 's/^set(MAJOR_VERSION \(.*\))/\1/p; s/^set(MINOR_VERSION \(.*\))/.\1/p; s/^set(MICRO_VERSION \(.*\))/.\1/p' \
    "$src/CMakeLists.txt" | tr -d '\n')
  # shellcheck disable=SC2016
  printf 'prefix=%s\nlibdir=${prefix}/lib\nincludedir=${prefix}/include\n\nName: SDL2_image\nDescription: image loading library for SDL2\nVersion: %s\nRequires: sdl2\nRequires.private: libpng16 libjpeg libtiff-4\nLibs: -L${libdir} -lSDL2_image\nCflags: -I${includedir}/SDL2\n' \
    "$prefix" "$version" >"$prefix/lib/pkgconfig/SDL2_image.pc"
}

build_freetype() {
  # As Debian builds it: no HarfBuzz, no bzip2, zlib; no colour fonts needed here.
  cmake_dep "$1" -DFT_DISABLE_HARFBUZZ=ON -DFT_DISABLE_BZIP2=ON -DFT_DISABLE_BROTLI=ON \
    -DFT_DISABLE_PNG=ON -DFT_REQUIRE_ZLIB=ON
}

# The text of the helpers above, for the builds' cache keys (the recipes named in
# `deps` are hashed by name).
shared_recipe_text() {
  declare -f logged zlib_recipe sdl2_image_recipe
}

# Sets `prefix`, the cache folder keyed by the newest version of each of the `deps` and
# by the build's `recipe_hash`; true when a finished build is there.
find_prefix() {
  local versions="" d key
  for d in "${deps[@]}"; do versions+="${d%%:*}=$(source_versions "${d%%:*}" | head -1) "; done
  key=$(echo "$versions $(recipe_hash)" | sha256sum | cut -c1-16)
  prefix=$cache_root/$key
  [ -f "$prefix/.complete" ]
}

# Marks the build in `prefix` finished, listing what it holds ($1) in its VERSIONS file;
# $2 is when it started ($SECONDS).
finish_prefix() {
  # .pc files point at their own folder, so the cache may move.
  sed -i "s|$prefix|\${pcfiledir}/../..|g" "$prefix"/lib/pkgconfig/*.pc
  printf '%s' "$1" >"$prefix/VERSIONS"
  log "dependencies built in $((SECONDS - $2)) s"
  touch "$prefix/.complete"
}

# pkg-config's answers stay in the CMake cache: new dependencies start a fresh cache in
# the programs' build folder $1.
fresh_cache_for_new_prefix() {
  if [ "$(cat "$1/.kel-prefix" 2>/dev/null)" != "$prefix" ]; then
    rm -f "$1/CMakeCache.txt"
    mkdir -p "$1"
    echo "$prefix" >"$1/.kel-prefix"
  fi
}
