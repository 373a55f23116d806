#!/usr/bin/env bash
# Sets up, builds and runs every test; prints CTest's summary, non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
cd "${KESTRIN_BUILD_DIR:-build}"
ctest --output-on-failure --parallel "$(nproc)" --timeout 300
