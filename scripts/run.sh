#!/usr/bin/env bash
# Sets up, builds the kestrin program (only what it needs: no tests, benchmarks or desktop
# program) and starts the dashboard server on the default home folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh kestrin
exec "${KESTRIN_BUILD_DIR:-build}/kestrin" serve "$@"
