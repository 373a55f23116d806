#!/usr/bin/env bash
# Configures and builds into ./build (Ninja, ccache when present): everything, or only the
# targets named (bash scripts/build.sh kestrin).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${KESTRIN_BUILD_DIR:-build}"
build_type="${KESTRIN_BUILD_TYPE:-RelWithDebInfo}"
# Let ccache share results between clones in different folders (CI builds a fresh clone).
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" ${KESTRIN_CMAKE_ARGS:-} >/dev/null
fi
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
