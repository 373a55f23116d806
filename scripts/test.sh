#!/usr/bin/env bash
# Sets up, checks the layout and the include rules, builds and runs every test; prints CTest's
# summary, non-zero on any failure.
#   bash scripts/test.sh              the normal build in build/ (what CI runs)
#   bash scripts/test.sh --sanitize   an AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
#   bash scripts/test.sh --tsan       a ThreadSanitizer build in build-tsan/ (not run by CI)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
sanitize=0
tsan=0
if [ "${1:-}" = "--sanitize" ]; then
  sanitize=1
  export KESTRIN_BUILD_DIR="${KESTRIN_BUILD_DIR:-build-asan}"
  # No benchmarks there: they would double the folder (~5 GB of instrumented programs).
  export KESTRIN_CMAKE_ARGS="${KESTRIN_CMAKE_ARGS:+$KESTRIN_CMAKE_ARGS }-DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF"
elif [ "${1:-}" = "--tsan" ]; then
  tsan=1
  export KESTRIN_BUILD_DIR="${KESTRIN_BUILD_DIR:-build-tsan}"
  export KESTRIN_CMAKE_ARGS="${KESTRIN_CMAKE_ARGS:+$KESTRIN_CMAKE_ARGS }-DKESTRIN_TSAN=ON -DKESTRIN_BENCH=OFF"
fi
build_dir="${KESTRIN_BUILD_DIR:-build}"

bash scripts/setup.sh
if command -v clang-format >/dev/null; then
  bash scripts/format.sh --check
else
  echo "Format check skipped: clang-format is missing."
fi
bash scripts/check_layers.sh

if [ $sanitize -eq 1 ] && [ -f "$build_dir/CMakeCache.txt" ] &&
  ! grep -q '^KESTRIN_SANITIZE:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -DKESTRIN_SANITIZE=ON -DKESTRIN_BENCH=OFF >/dev/null
fi
if [ $tsan -eq 1 ] && [ -f "$build_dir/CMakeCache.txt" ] &&
  ! grep -q '^KESTRIN_TSAN:BOOL=ON$' "$build_dir/CMakeCache.txt"; then
  cmake -S . -B "$build_dir" -DKESTRIN_TSAN=ON -DKESTRIN_BENCH=OFF >/dev/null
fi
bash scripts/build.sh
cd "$build_dir"
if [ $sanitize -eq 1 ]; then
  # Undefined behaviour fails the test that ran into it, with a stack trace.
  export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
  # The outside libraries' known leaks (CTest sets the same for each test it runs).
  export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp}"
fi
if [ $tsan -eq 1 ]; then
  # A data race, a lock-order inversion or a misuse of a lock makes the process exit with 66,
  # failing its test; the known false reports inside outside libraries are suppressed (tests/tsan.supp).
  export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp second_deadlock_stack=1 exitcode=66}"
fi
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
