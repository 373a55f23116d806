#!/usr/bin/env bash
# Sets up, builds and starts the dashboard server on the default home folder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec "${KESTRIN_BUILD_DIR:-build}/kestrin" serve "$@"
