#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz, g++ with ASan + UBSan and Debian's libFuzzer) into
# ./build-fuzz and runs one target or all of them.
#   scripts/fuzz.sh [target|all] [seconds per target]     e.g. scripts/fuzz.sh forms 60
# Each run starts from tests/fuzz/corpus/<target> plus what earlier runs found
# (build-fuzz/corpus/<target>); a crash, hang or sanitizer report is written to
# build-fuzz/crashes/<target>/ and makes the script fail. The last lines sum up every target:
#   fuzz TARGET runs=N execs=N crashes=N
set -euo pipefail
cd "$(dirname "$0")/.."
target="${1:-all}"
seconds="${2:-60}"
build_dir="${KESTRIN_FUZZ_BUILD_DIR:-build-fuzz}"

if [ ! -f /usr/lib/llvm-14/lib/libFuzzer.a ]; then
  echo "libFuzzer is missing: run scripts/setup.sh (package libfuzzer-14-dev)" >&2
  exit 2
fi
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIN_FUZZ=ON \
    -DKESTRIN_TESTS=OFF -DKESTRIN_BENCH=OFF -DKESTRIN_DESKTOP=OFF >/dev/null
fi

targets=()
if [ "$target" = all ]; then
  for f in tests/fuzz/fuzz_*.cpp; do
    n="$(basename "$f" .cpp)"
    targets+=("${n#fuzz_}")
  done
else
  targets=("${target#fuzz_}")
fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build_dir" --parallel "$(nproc)" --target "${build_targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1:allocator_may_return_null=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
summary=()
for t in "${targets[@]}"; do
  seeds="tests/fuzz/corpus/$t"
  work="$build_dir/corpus/$t"
  crashes="$build_dir/crashes/$t"
  log="$build_dir/logs/$t.log"
  mkdir -p "$work" "$crashes" "$(dirname "$log")"
  [ -d "$seeds" ] || { echo "no seed corpus $seeds" >&2; exit 2; }
  echo "== fuzz_$t for ${seconds}s"
  set +e
  "$build_dir/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$crashes/" "$work" "$seeds" >"$log" 2>&1
  rc=$?
  set -e
  execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)"
  found="$(find "$crashes" -type f | wc -l)"
  if [ $rc -ne 0 ] || [ "$found" -ne 0 ]; then
    failed=1
    grep -E 'ERROR|runtime error|SUMMARY|Test unit written' "$log" | head -20 || true
  fi
  summary+=("fuzz $t exit=$rc execs=${execs:-0} crashes=$found")
done
printf '%s\n' "${summary[@]}"
exit $failed
