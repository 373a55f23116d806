#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-release/), runs them and keeps their figures.
#
#   bash bench/run.sh [NAME...]
#
# NAME is a benchmark: a program (esi_bench, readmodel_bench, ..., or without "_bench") or a
# script (serve_bench, screens_bench, serve_start, slow_clients, hostile_clients, answer_bombs); none runs them all. Every `figure NAME VALUE UNIT` line they print goes to
# bench/results/<commit>.txt (<commit>-dirty.txt when the work tree has changes), under a
# "# bench <name>" line; a later run of some of them replaces only their sections. Their whole
# output goes to bench/results/<commit>.log. A benchmark whose tool is missing (Xvfb for
# previews_bench, wrk for serve_bench) is skipped with a note. Compare two runs with
# bench/compare.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRIN_BENCH_BUILD_DIR:-build-release}"

all=()
for src in bench/*_bench.cpp; do all+=("$(basename "$src" .cpp)"); done
# The whole-program scripts, each with what it takes: the build folder or the kestrin binary.
all+=(serve_bench screens_bench serve_start slow_clients hostile_clients answer_bombs)

selected=()
if [ $# -eq 0 ]; then
  selected=("${all[@]}")
else
  for arg in "$@"; do
    name=""
    for b in "${all[@]}"; do
      if [ "$b" = "$arg" ] || [ "$b" = "${arg}_bench" ]; then name="$b"; fi
    done
    [ -n "$name" ] || { echo "unknown benchmark: $arg (known: ${all[*]})" >&2; exit 2; }
    selected+=("$name")
  done
fi

commit="$(git rev-parse HEAD)"
[ -z "$(git status --porcelain --untracked-files=no)" ] || commit="$commit-dirty"
mkdir -p bench/results
results="bench/results/$commit.txt"
log="bench/results/$commit.log"

# Release build of the programs the selected benchmarks need.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release ${KESTRIN_CMAKE_ARGS:-} >/dev/null
fi
targets=()
for b in "${selected[@]}"; do
  case "$b" in
    screens_bench) targets+=(kestrin history_home_tool) ;;
    serve_bench | serve_start | slow_clients | hostile_clients | answer_bombs) targets+=(kestrin) ;;
    *) targets+=("$b") ;;
  esac
done
cmake --build "$build_dir" --parallel "$(nproc)" --target "${targets[@]}"

missing_tool() {  # prints what a benchmark needs and is missing, or nothing
  case "$1" in
    previews_bench) command -v Xvfb >/dev/null || echo "Xvfb is missing (apt-get install xvfb)" ;;
    serve_bench | screens_bench) command -v wrk >/dev/null || echo "wrk is missing (KESTRIN_EXTRA_PACKAGES=wrk bash scripts/setup.sh)" ;;
  esac
}

new="$(mktemp)"
trap 'rm -f "$new" "$new.out"' EXIT
failed=0
for b in "${selected[@]}"; do
  why="$(missing_tool "$b")"
  if [ -n "$why" ]; then
    echo "Skipped $b: $why" >&2
    printf '# bench %s\n# skipped: %s\n' "$b" "$why" >>"$new"
    continue
  fi
  echo "Running $b ..." >&2
  printf '===== %s %s\n' "$b" "$(date -u +%FT%TZ)" >>"$log"
  status=0
  case "$b" in
    serve_bench) bash bench/serve_bench.sh "$build_dir" >"$new.out" 2>>"$log" || status=$? ;;
    screens_bench) bash bench/screens_bench.sh "$build_dir" >"$new.out" 2>>"$log" || status=$? ;;
    serve_start) bash bench/serve_start.sh "$build_dir/kestrin" >"$new.out" 2>>"$log" || status=$? ;;
    slow_clients) bash bench/slow_clients.sh "$build_dir/kestrin" >"$new.out" 2>>"$log" || status=$? ;;
    hostile_clients) bash bench/hostile_clients.sh "$build_dir/kestrin" >"$new.out" 2>>"$log" || status=$? ;;
    answer_bombs) bash bench/answer_bombs.sh "$build_dir/kestrin" >"$new.out" 2>>"$log" || status=$? ;;
    # On the allocator kestrin runs on.
    json_parser_idle_bench)
      LD_PRELOAD=libjemalloc.so.2 "$build_dir/bench/$b" >"$new.out" 2>>"$log" || status=$? ;;
    *) "$build_dir/bench/$b" >"$new.out" 2>>"$log" || status=$? ;;
  esac
  cat "$new.out" >>"$log"
  printf '# bench %s\n' "$b" >>"$new"
  grep -E '^figure [^ ]+ [^ ]+ [^ ]+' "$new.out" | tee -a /dev/stderr >>"$new" || true
  if [ $status -ne 0 ]; then
    echo "$b failed (exit $status); its output is in $log" >&2
    echo "# failed: exit $status" >>"$new"
    failed=1
  fi
done

# Keep the sections of the benchmarks that did not run this time, then add the new ones.
kept=""
if [ -f "$results" ]; then
  kept="$(awk -v names=" ${selected[*]} " '
    /^# bench / { skip = index(names, " " $3 " ") > 0 }
    /^# (commit|machine) / { next }
    !skip' "$results")"
fi
{
  echo "# commit $commit"
  echo "# machine $(nproc) cores, $(date -u +%FT%TZ)"
  [ -z "$kept" ] || printf '%s\n' "$kept"
  cat "$new"
} >"$results.tmp"
mv "$results.tmp" "$results"
echo "Figures in $results" >&2
exit $failed
