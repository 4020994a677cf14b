#!/usr/bin/env bash
# Sets up, then builds and runs the whole test suite: once under AddressSanitizer
# and UndefinedBehaviorSanitizer, once as an optimised release build, the Windows
# programs under Wine, the web player under Node and in headless Chromium, once under
# ThreadSanitizer, then each fuzz target for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
# ctest gives every test its environment (SDL drivers, sanitizer options, a temporary
# folder in the build); nothing needs exporting here.

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  (cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 600)
}

echo "== sanitizer build"
run_suite build/asan -DCMAKE_BUILD_TYPE=Debug -DKEL_SANITIZE=ON -DKEL_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 -DKEL_WERROR=ON
echo "== release build"
run_suite build/release -DCMAKE_BUILD_TYPE=Release -DKEL_WERROR=ON

# A cross build, tested against the release build, unless the variable $2 is 1.
cross_stage() {
  local name=$1 skip=$2
  if [ "${!skip:-0}" = 1 ]; then
    echo "skipped ($skip=1)"
    return
  fi
  bash "scripts/build-$name.sh"
  bash "scripts/test-$name.sh" build/release "build-$name"
}

echo "== windows: MinGW-w64 build, tested under Wine against the release build"
cross_stage windows KEL_SKIP_WINDOWS

echo "== web: emscripten build, tested under Node and in headless Chromium against the release build"
cross_stage web KEL_SKIP_WEB

echo "== release: package, archives and checksums (the Windows and web zips from the builds above); the package installed and removed"
bash tests/install/release_test.sh build/release

echo "== thread sanitizer build"
run_suite build/tsan -DCMAKE_BUILD_TYPE=Debug -DKEL_THREAD_SANITIZE=ON -DKEL_BENCH=OFF -DCMAKE_CXX_FLAGS=-O1 \
  -DKEL_WERROR=ON

echo "== clang build: the programs and their libraries, warnings as errors"
cmake -S . -B build/clang -DCMAKE_BUILD_TYPE=Release -DKEL_TESTS=OFF -DKEL_BENCH=OFF -DKEL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/clang -j"$jobs"

echo "== fuzz targets"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKEL_FUZZ=ON -DKEL_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j"$jobs" --target kel_fuzzers
seconds=${FUZZ_SECONDS:-30}
for fuzzer in build/fuzz/fuzz/*/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  seeds=fuzz/seeds/${name#fuzz_}
  [ -d "$seeds" ] || seeds=""
  echo "-- $name for ${seconds}s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" $seeds 2>build/fuzz/$name.log || { tail -50 build/fuzz/$name.log; exit 1; }
done
echo "all suites passed"
