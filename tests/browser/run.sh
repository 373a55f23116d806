#!/usr/bin/env bash
# Runs one browser test of the dashboard; exits 77 (skipped) only when no Chromium is installed.
# Usage: run.sh <kestrin binary> <output folder> [test script, dashboard_test.mjs by default] [more arguments of the script]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
chromium_bin="${KESTRIN_CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}"
if [ -z "$chromium_bin" ]; then
  echo "SKIPPED: Chromium is not installed (bash scripts/setup.sh installs it)."
  exit 77
fi
node_bin="$(command -v node || command -v nodejs || true)"
if [ -z "$node_bin" ]; then
  echo "node is not installed (bash scripts/setup.sh installs it)." >&2
  exit 1
fi
exec "$node_bin" "$here/${3:-dashboard_test.mjs}" "$1" "$chromium_bin" "$2" "${@:4}"
