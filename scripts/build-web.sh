#!/usr/bin/env bash
# Builds the player for WebAssembly with Debian's emscripten, single-threaded (no
# SharedArrayBuffer, so a page needs no special server headers and works from file://),
# into build-web/bin/:
#   kel-web.js, kel-web.wasm          the web player, which a page starts (kelpack web)
#   kel-node.js, kelpack-node.js      the headless engine and kelpack for Node (+ .wasm)
#
# The libraries it links are built with emscripten from Debian's own source packages
# (apt-get source through a private apt configuration; the machine's apt setup is
# left untouched) into a cache outside the clone, keyed by the package versions and
# by this recipe, and reused while the key holds:
#   ${KEL_WEB_CACHE:-$HOME/.cache/kel-web}/<key>/
#
#   scripts/build-web.sh              dependencies (when missing), then the programs
#   scripts/build-web.sh --deps-only  only the dependencies; prints the prefix
#   scripts/build-web.sh --bundle kel.dat [-o invitation.html] [--site FOLDER]
#                                     then one page playing kel.dat, and/or the folder
#                                     form: index.html, the player and kel.dat
#   JOBS=N                            parallel jobs (default: nproc)
set -euo pipefail
deps_only=0
bundle_data=""
bundle_out=""
site_out=""
while [ $# -gt 0 ]; do
  case $1 in
    --deps-only) deps_only=1 ;;
    --bundle) bundle_data=$(realpath "${2:?--bundle wants a data file}"); shift ;;
    -o) bundle_out=$(realpath -m "${2:?-o wants a file name}"); shift ;;
    --site) site_out=$(realpath -m "${2:?--site wants a folder}"); shift ;;
    *) echo "usage: build-web.sh [--deps-only] [--bundle kel.dat [-o invitation.html] [--site FOLDER]]" >&2
      exit 2 ;;
  esac
  shift
done
if [ -n "$bundle_data" ] && [ -z "$site_out" ] && [ -z "$bundle_out" ]; then
  bundle_out=$(realpath -m invitation.html)
fi
cd "$(dirname "$0")/.."
repo=$PWD
jobs=${JOBS:-$(nproc)}
cache_root=${KEL_WEB_CACHE:-$HOME/.cache/kel-web}
build_dir=${KEL_WEB_BUILD:-$repo/build-web}
toolchain=$repo/cmake/emscripten.cmake

log() { echo "build-web: $*" >&2; }

# shellcheck source=scripts/debian-sources.sh
. "$repo/scripts/debian-sources.sh"

# Chromium and the websocket client are for the browser tests (scripts/test-web.sh);
# autotools-dev has the config.sub that knows emscripten, which older tarballs lack.
install_missing_packages emscripten binaryen nodejs chromium python3-websocket autotools-dev \
  dpkg-dev cmake ninja-build pkg-config make xz-utils bzip2 fonts-wine fonts-dejavu-core

# Debian's node does not look in Debian's module folder, where emscripten's own
# modules (acorn, ...) are.
export NODE_PATH=/usr/share/nodejs
# Node 20's fetch would make emscripten's loader fetch the .wasm of a configure check by
# its file name (our own programs leave it out: src/app/node_pre.js).
export NODE_OPTIONS=--no-experimental-fetch
export EM_CONFIG=${EM_CONFIG:-/usr/share/emscripten/.emscripten}
# emcc checks its toolchain at every call (a few tenths of a second, some thousand
# calls in the libraries' configuration); the toolchain is Debian's, checked once here.
export EMCC_SKIP_SANITY_CHECK=1
emcc --version >/dev/null
versions=$(emcc -v 2>&1)
KEL_EMSCRIPTEN_VERSION=$(sed -n 's/^emcc (.*) \([0-9.]*\).*/\1/p' <<<"$versions" | head -1)
KEL_CLANG_VERSION=$(sed -n 's/.*clang version \([0-9.]*\).*/\1/p' <<<"$versions" | head -1)
export KEL_EMSCRIPTEN_VERSION KEL_CLANG_VERSION

# emcc spends half a second of Python on every call, and configuring a library makes
# hundreds of calls. For the libraries, a compile goes straight to emscripten's clang with
# the flags emcc would give it (emcc --cflags; checked to give the same object), links
# stay with emcc, and em-config's cache folder is asked once. Without a match: plain emcc.
# Only configuration checks and the libraries' own tools and tests are linked while the
# libraries build, and none of them is kept: linked unoptimised, each link costs half.
quick_link=-O0

make_fast_tools() {
  local tools=$1
  mkdir -p "$tools"
  printf 'int probe(int x) { return x * 3; }\n' >"$tools/probe.c"
  cp "$tools/probe.c" "$tools/probe.cpp"
  fast_cc=emcc
  fast_cxx=em++
  fast_ar=emar
  fast_ranlib=emranlib
  local compiler probe
  for compiler in emcc:c em++:cpp; do
    probe=$tools/probe.${compiler#*:}
    compiler=${compiler%:*}
    local clang flags exc_flags
    clang=$($compiler -v -c "$probe" -o "$tools/probe.o" 2>&1 |
      sed -n 's/^ *"\([^"]*clang[^"]*\)" .*/\1/p' | head -1)
    flags=$($compiler --cflags)
    exc_flags=$($compiler --cflags -fexceptions)
    [ -x "$clang" ] || return 0
    # shellcheck disable=SC2086
    if ! "$clang" $flags -c "$probe" -o "$tools/probe-fast.o" ||
      ! cmp -s "$tools/probe.o" "$tools/probe-fast.o"; then
      return 0
    fi
    cat >"$tools/wasm-$compiler" <<EOF2
#!/bin/bash
# $compiler's compile step without its Python start: its clang and its flags.
compile=0
exceptions=0
for a in "\$@"; do
  case \$a in
    -c | -E | -M | -MM) compile=1 ;;
    -fexceptions) exceptions=1 ;;
    -s | -s[A-Z]* | -pthread | -fwasm-exceptions) exec $compiler "\$@" ;;
  esac
done
[ \$compile = 1 ] || exec $compiler "\$@"
[ \$exceptions = 1 ] && exec "$clang" $exc_flags "\$@"
exec "$clang" $flags "\$@"
EOF2
    chmod +x "$tools/wasm-$compiler"
  done
  local llvm suffix
  llvm=$(em-config LLVM_ROOT)
  suffix=$(em-config LLVM_ADD_VERSION 2>/dev/null || true)
  if [ -x "$llvm/llvm-ar${suffix:+-$suffix}" ] && [ -x "$llvm/llvm-ranlib${suffix:+-$suffix}" ]; then
    fast_ar=$llvm/llvm-ar${suffix:+-$suffix}
    fast_ranlib=$llvm/llvm-ranlib${suffix:+-$suffix}
  fi
  fast_cc=$tools/wasm-emcc
  fast_cxx=$tools/wasm-em++
  # shellcheck disable=SC2016
  printf '#!/bin/sh\n[ "$*" = CACHE ] && exec echo %s\nexec %s "$@"\n' \
    "$(em-config CACHE)" "$(command -v em-config)" >"$tools/em-config"
  chmod +x "$tools/em-config"
}

# --- the recipes: one function per library, static, only what the engine uses ---
# CMake's own emulator setting, not emcmake's: the flag emcmake adds makes node 20
# exit at once, so every try_run would fail.
cmake_dep() {
  local src=$1; shift
  logged "$src.configure.log" cmake -S "$src" -B "$src/build-web" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_C_COMPILER="$fast_cc" \
    -DCMAKE_CXX_COMPILER="$fast_cxx" -DCMAKE_AR="$fast_ar" -DCMAKE_RANLIB="$fast_ranlib" \
    -DKEL_WEB_PREFIX="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=OFF \
    -DCMAKE_EXE_LINKER_FLAGS="$quick_link" "$@" || return 1
  logged "$src.build.log" cmake --build "$src/build-web" -j"$jobs" || return 1
  cmake --install "$src/build-web" >"$src.install.log" 2>&1
}

# Autoconf packages: config.sub and config.guess fresh from autotools-dev, which know
# the wasm32-unknown-emscripten host. The tools go on configure's command line, since
# emconfigure sets its own in the environment. Set `targets` and `installs` in the recipe
# to build and install less than everything.
configure_dep() {
  local src=$1; shift
  local f
  for f in config.sub config.guess; do
    find "$src" -name "$f" -exec cp /usr/share/misc/"$f" {} \;
  done
  (cd "$src" && logged "$src.configure.log" emconfigure ./configure \
    --host=wasm32-unknown-emscripten --prefix="$prefix" --disable-shared --enable-static \
    CC="$fast_cc" CXX="$fast_cxx" AR="$fast_ar" RANLIB="$fast_ranlib" CFLAGS=-O2 CXXFLAGS=-O2 \
    CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib $quick_link" \
    PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" "$@") || return 1
  # shellcheck disable=SC2086
  logged "$src.build.log" emmake make -C "$src" -j"$jobs" ${targets:-} || return 1
  # shellcheck disable=SC2086
  emmake make -C "$src" ${installs:-install} >"$src.install.log" 2>&1
}

build_zlib() {
  zlib_recipe "$1" CC="$fast_cc" AR="$fast_ar" RANLIB="$fast_ranlib" CFLAGS=-O2 LDFLAGS="$quick_link"
}

build_libpng() {
  cmake_dep "$1" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_EXECUTABLES=OFF -DPNG_TESTS=OFF \
    -DPNG_HARDWARE_OPTIMIZATIONS=OFF -Dld-version-script=OFF
}

build_libjpeg() {
  # No SIMD: its x86 assembly does not build for WebAssembly.
  cmake_dep "$1" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=OFF \
    -DWITH_JAVA=OFF
}

build_sdl2() {
  # No threads: the page runs on the browser's main thread alone. Its three hundred
  # checks ask whether a header or a declaration is there, which compiling answers; the
  # two that only a link answers are given (iconv is in the C library, and no shared
  # library is made), so the configuration comes out as with a link for each.
  cmake_dep "$1" -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DHAVE_LIBICONV=OFF \
    -DHAVE_NO_UNDEFINED=OFF -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF -DSDL_TESTS=OFF \
    -DSDL_THREADS=OFF -DSDL_PTHREADS=OFF -DSDL_JOYSTICK=OFF -DSDL_HAPTIC=OFF -DSDL_HIDAPI=OFF \
    -DSDL_SENSOR=OFF -DSDL_POWER=OFF -DSDL_VULKAN=OFF -DSDL_OPENGLES=ON
  # The engine has its own main().
  sed -i -e 's/-lSDL2main//g' -e 's/-Dmain=SDL_main//g' "$prefix/lib/pkgconfig/sdl2.pc"
}

build_sdl2_image() {
  # Found through our SDL2's CMake package alone, so the SDL 1 headers that emscripten
  # carries never stand in for it.
  sdl2_image_recipe "$1" -DSDL2_DIR="$prefix/lib/cmake/SDL2"
}

build_mpg123() {
  # The library alone, with the portable floating-point decoder; its programs, their
  # output modules and their libraries are neither built nor installed.
  local targets=src/libmpg123/libmpg123.la
  local installs="install-libLTLIBRARIES install-includeHEADERS install-nodist_includeHEADERS
    install-pkgconfigDATA lib_LTLIBRARIES=src/libmpg123/libmpg123.la
    nodist_include_HEADERS=src/libmpg123/mpg123.h pkgconfig_DATA=libmpg123.pc"
  configure_dep "$1" --with-cpu=generic_fpu --disable-modules --with-audio=dummy \
    --with-default-audio=dummy
}

build_openmpt() {
  # With exceptions: libopenmpt refuses a damaged module by throwing, which without
  # them would end the program instead.
  configure_dep "$1" --disable-openmpt123 --disable-examples --disable-tests --disable-doxygen-doc \
    --without-zlib --without-mpg123 --without-ogg --without-vorbis --without-vorbisfile \
    --without-portaudio --without-portaudiocpp --without-pulseaudio --without-sndfile --without-flac \
    CXXFLAGS="-O2 -fexceptions" LDFLAGS="-L$prefix/lib -fexceptions $quick_link"
}

# source package : recipe, in build order
deps=(zlib:build_zlib libpng1.6:build_libpng libjpeg-turbo:build_libjpeg tiff:build_tiff libsdl2:build_sdl2
  libsdl2-image:build_sdl2_image freetype:build_freetype mpg123:build_mpg123
  libopenmpt:build_openmpt)

recipe_hash() {
  { declare -f make_fast_tools cmake_dep configure_dep; shared_recipe_text
    for d in "${deps[@]}"; do declare -f "${d#*:}"; done
    cat "$toolchain"; emcc --version 2>/dev/null | sed -n 1p; } | sha256sum | cut -c1-12
}

# Builds one library from its unpacked source in the work folder.
build_dep() {
  local name=${1%%:*} recipe=${1#*:} src lib_start=$SECONDS
  src=$(find "$work/$name" -mindepth 1 -maxdepth 1 -type d | head -1)
  (cd "$work/$name" && $recipe "$src") || { log "$name failed"; return 1; }
  log "$name $(cat "$work/$name/version"): $((SECONDS - lib_start)) s"
}

run_chain() {
  local d
  for d in "$@"; do build_dep "$d" || return 1; done
}

build_deps() {
  setup_apt
  if find_prefix; then
    log "dependencies cached in $prefix"
    rm -rf "$apt_dir"
    return
  fi
  log "building the dependencies into $prefix"
  work=$(mktemp -d)
  trap 'rm -rf "$work" "$apt_dir"' EXIT
  make_fast_tools "$work/tools"
  local path=$PATH
  export PATH=$work/tools:$PATH
  rm -rf "$prefix"
  mkdir -p "$prefix"
  local start=$SECONDS d
  # Every source first (apt-get runs one at a time), then the builds.
  for d in "${deps[@]}"; do
    mkdir -p "$work/${d%%:*}"
    (cd "$work/${d%%:*}" && fetch_source "${d%%:*}" >version)
  done
  # Three chains side by side: a configuration runs one check at a time, so the other
  # chains' compiling fills the second processor meanwhile. libopenmpt, the most to
  # compile, starts at once; SDL2_image, which needs SDL2 and the image libraries, last.
  local openmpt sdl failed=0
  run_chain libopenmpt:build_openmpt &
  openmpt=$!
  run_chain libsdl2:build_sdl2 mpg123:build_mpg123 &
  sdl=$!
  run_chain zlib:build_zlib libpng1.6:build_libpng libjpeg-turbo:build_libjpeg tiff:build_tiff \
    freetype:build_freetype || failed=1
  wait $openmpt || failed=1
  wait $sdl || failed=1
  [ $failed = 0 ] || return 1
  build_dep libsdl2-image:build_sdl2_image
  local built=""
  for d in "${deps[@]}"; do built+="${d%%:*} $(cat "$work/${d%%:*}/version")"$'\n'; done
  finish_prefix "$built" $start
  PATH=$path
}

build_deps
if [ $deps_only = 1 ]; then
  echo "$prefix"
  exit 0
fi

fresh_cache_for_new_prefix "$build_dir"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DKEL_WEB_PREFIX="$prefix" \
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release -DKEL_VIDEO=OFF \
  -DKEL_TESTS=OFF -DKEL_BENCH=OFF ${KEL_WEB_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j"$jobs" --target kel_web kel_node kelpack_node
mkdir -p "$build_dir/bin"
for program in src/app/kel-web src/app/kel-node tools/kelpack/kelpack-node; do
  cp "$build_dir/$program.js" "$build_dir/$program.wasm" "$build_dir/bin/"
done
log "programs in ${build_dir#"$repo"/}/bin"

if [ -n "$bundle_data" ]; then
  # kelpack itself, under Node, so no Linux build is needed.
  kelpack=(node "$build_dir/bin/kelpack-node.js")
  if [ -n "$bundle_out" ]; then
    "${kelpack[@]}" web "$bundle_data" -o "$bundle_out" --player "$build_dir/bin"
    log "wrote $bundle_out"
  fi
  if [ -n "$site_out" ]; then
    "${kelpack[@]}" web "$bundle_data" --site "$site_out" --player "$build_dir/bin"
    log "wrote $site_out/"
  fi
fi
