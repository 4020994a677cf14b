#!/usr/bin/env bash
# Builds kel.exe, kelpack.exe and ahx2wav.exe as static 64-bit Windows programs
# into build-windows/bin/.
#
# The libraries they link are cross-built with MinGW-w64 from Debian's own source
# packages (apt-get source through a private apt configuration; the machine's apt
# setup is left untouched) into a cache outside the clone, keyed by the package
# versions and by this recipe, and reused while the key holds:
#   ${KEL_WINDOWS_CACHE:-$HOME/.cache/kel-windows}/<key>/
#
#   scripts/build-windows.sh              dependencies (when missing), then the programs
#   scripts/build-windows.sh --deps-only  only the dependencies; prints the prefix
#   scripts/build-windows.sh --bundle kel.dat [-o invitation.exe]
#                                         then one invitation.exe playing kel.dat
#   JOBS=N                                parallel jobs (default: nproc)
set -euo pipefail
deps_only=0
bundle_data=""
bundle_out=invitation.exe
while [ $# -gt 0 ]; do
  case $1 in
    --deps-only) deps_only=1 ;;
    --bundle) bundle_data=$(realpath "${2:?--bundle wants a data file}"); shift ;;
    -o) bundle_out=${2:?-o wants a file name}; shift ;;
    *) echo "usage: build-windows.sh [--deps-only] [--bundle kel.dat [-o invitation.exe]]" >&2; exit 2 ;;
  esac
  shift
done
bundle_out=$(realpath -m "$bundle_out")
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${JOBS:-$(nproc)}
cache_root=${KEL_WINDOWS_CACHE:-$HOME/.cache/kel-windows}
build_dir=${KEL_WINDOWS_BUILD:-$repo/build-windows}
host=x86_64-w64-mingw32
toolchain=$repo/cmake/mingw-w64.cmake

log() { echo "build-windows: $*" >&2; }

install_packages() {
  install_missing_packages g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools \
    wine wine64 nasm dpkg-dev cmake ninja-build pkg-config make xz-utils bzip2 \
    librsvg2-bin imagemagick
}

# shellcheck source=scripts/debian-sources.sh
. "$repo/scripts/debian-sources.sh"

# --- the recipes: one function per library, static, only what the engine uses ---
cmake_dep() {
  local src=$1; shift
  logged "$src.configure.log" cmake -S "$src" -B "$src/build-win" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKEL_WINDOWS_PREFIX="$prefix" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF "$@" || return 1
  logged "$src.build.log" cmake --build "$src/build-win" -j"$jobs" || return 1
  cmake --install "$src/build-win" >"$src.install.log" 2>&1
}

configure_dep() {
  local src=$1; shift
  (cd "$src" && logged "$src.configure.log" ./configure --host=$host --prefix="$prefix" \
    --disable-shared --enable-static CC=$host-gcc-posix CXX=$host-g++-posix CFLAGS=-O2 \
    CXXFLAGS=-O2 CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$@") || return 1
  logged "$src.build.log" make -C "$src" -j"$jobs" || return 1
  make -C "$src" install >"$src.install.log" 2>&1
}

build_zlib() {
  zlib_recipe "$1" CHOST=$host CC=$host-gcc-posix AR=$host-ar RANLIB=$host-ranlib
}

build_libpng() {
  cmake_dep "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -Dld-version-script=OFF
}

build_libjpeg() {
  cmake_dep "$1" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON \
    -DWITH_JAVA=OFF
}

build_sdl2() {
  cmake_dep "$1" -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF -DSDL_SENSOR=OFF -DSDL_POWER=OFF \
    -DSDL_VULKAN=OFF -DSDL_RENDER_D3D=ON -DSDL_OPENGLES=OFF
  # The engine has its own main(); the program's subsystem is chosen per target.
  sed -i -e 's/-lSDL2main//g' -e 's/-mwindows//g' -e 's/-Dmain=SDL_main//g' "$prefix/lib/pkgconfig/sdl2.pc"
}

build_sdl2_image() {
  sdl2_image_recipe "$1" -DSDL2IMAGE_BACKEND_WIC=OFF
}

build_mpg123() {
  # The library alone, with the same x86-64 decoders the Debian amd64 build picks.
  configure_dep "$1" --disable-components --enable-libmpg123 --with-cpu=x86-64 --disable-modules
}

build_openmpt() {
  configure_dep "$1" --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
    --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
    --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile --without-flac
}

build_benchmark() {
  cmake_dep "$1" -DGIT_VERSION="${1##*-}" -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF \
    -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF -DBENCHMARK_INSTALL_DOCS=OFF
}

build_googletest() {
  cmake_dep "$1" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=OFF
}

# source package : recipe, in build order
deps=(zlib:build_zlib libpng1.6:build_libpng libjpeg-turbo:build_libjpeg tiff:build_tiff libsdl2:build_sdl2
  libsdl2-image:build_sdl2_image freetype:build_freetype mpg123:build_mpg123
  libopenmpt:build_openmpt benchmark:build_benchmark googletest:build_googletest)

recipe_hash() {
  { declare -f cmake_dep configure_dep; shared_recipe_text
    for d in "${deps[@]}"; do declare -f "${d#*:}"; done
    cat "$toolchain"; $host-g++-posix --version | head -1; } | sha256sum | cut -c1-12
}

build_deps() {
  setup_apt
  if find_prefix; then
    log "dependencies cached in $prefix"
    rm -rf "$apt_dir"
    return
  fi
  log "cross-building the dependencies into $prefix"
  work=$(mktemp -d)
  trap 'rm -rf "$work" "$apt_dir"' EXIT
  rm -rf "$prefix"
  mkdir -p "$prefix"
  local built="" start=$SECONDS d
  for d in "${deps[@]}"; do
    local name=${d%%:*} recipe=${d#*:} version src
    mkdir -p "$work/$name"
    version=$(cd "$work/$name" && fetch_source "$name")
    src=$(find "$work/$name" -mindepth 1 -maxdepth 1 -type d | head -1)
    local lib_start=$SECONDS
    (cd "$work/$name" && $recipe "$src")
    log "$name $version: $((SECONDS - lib_start)) s"
    built+="$name $version"$'\n'
  done
  finish_prefix "$built" $start
}

install_packages
build_deps
if [ $deps_only = 1 ]; then
  echo "$prefix"
  exit 0
fi

# The programs and the engine benchmark; the tests run them under Wine
# (scripts/test-windows.sh).
fresh_cache_for_new_prefix "$build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKEL_WINDOWS_PREFIX="$prefix" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-s \
  -DKEL_VIDEO=OFF \
  -DKEL_TESTS=OFF -DKEL_BENCH=ON \
  ${KEL_WINDOWS_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$jobs" --target kel kelpack ahx2wav bench_engine
mkdir -p "$build_dir/bin"
cp "$build_dir/src/app/kel.exe" "$build_dir/tools/kelpack/kelpack.exe" \
  "$build_dir/tools/ahx2wav/ahx2wav.exe" "$build_dir/bin/"
log "programs in ${build_dir#"$repo"/}/bin"

if [ -n "$bundle_data" ]; then
  # kelpack.exe itself, under Wine in a prefix of its own, so no Linux build is needed.
  WINEPREFIX=$build_dir/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    wine "$build_dir/bin/kelpack.exe" bundle "$bundle_data" -o "$bundle_out" \
    --player "$build_dir/bin/kel.exe"
  log "wrote $bundle_out"
fi
