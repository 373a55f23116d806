#!/usr/bin/env bash
# Every screen of `kestrin serve` under wrk, each against the static file of the same run, for
# 20 and 100 logged-in pilots (KESTRIN_BENCH_PILOTS; "20 100 300" adds the growth to 300) in a
# home holding a long-played home's stored history (KESTRIN_BENCH_HISTORY, default 1; 0 for
# the pilots only): serve_bench.sh with KESTRIN_BENCH_SCREENS=1.
# Prints `figure screen_{pilots}_{screen}_{p50,p99,p50_vs_static,p99_vs_static,bytes}` lines and a
# table per pilot count on standard error.
#
#   bash bench/screens_bench.sh [build folder] [seconds per run] [connections]
set -euo pipefail
cd "$(dirname "$0")/.."
KESTRIN_BENCH_HISTORY="${KESTRIN_BENCH_HISTORY:-1}" KESTRIN_BENCH_SCREENS=1 exec bash bench/serve_bench.sh "${1:-build}" "${2:-5}" "${3:-16}"
