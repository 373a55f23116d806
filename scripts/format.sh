#!/usr/bin/env bash
# Formats the project's own C++ files (src/, tests/, bench/) with .clang-format.
#   bash scripts/format.sh            rewrites every file that is not formatted
#   bash scripts/format.sh --check    changes nothing; lists those files, non-zero if any
#   bash scripts/format.sh [--check] FILE...   only the named files
set -euo pipefail
cd "$(dirname "$0")/.."
check=0
if [ "${1:-}" = "--check" ]; then
  check=1
  shift
fi
clang_format="${CLANG_FORMAT:-clang-format}"
command -v "$clang_format" >/dev/null || { echo "format: $clang_format is missing (apt-get install clang-format)" >&2; exit 2; }

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  # Tracked and new (not ignored) files only, so build folders never count.
  while IFS= read -r -d '' f; do
    [ -f "$f" ] && files+=("$f")
  done < <(git ls-files -z --cached --others --exclude-standard -- \
    'src/*.cpp' 'src/*.hpp' 'tests/*.cpp' 'tests/*.hpp' 'bench/*.cpp' 'bench/*.hpp')
fi
[ ${#files[@]} -gt 0 ] || exit 0

if [ $check -eq 0 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -n 16 -P "$(nproc)" "$clang_format" -i --style=file
  exit 0
fi

# One line per file whose formatted text differs from what is on disk.
unformatted="$(printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "$(nproc)" sh -c \
  '"$0" --style=file --dry-run -Werror "$1" >/dev/null 2>&1 || echo "$1"' "$clang_format" | sort)"
if [ -n "$unformatted" ]; then
  echo "$unformatted"
  echo "format: $(echo "$unformatted" | wc -l) file(s) not formatted; run bash scripts/format.sh" >&2
  exit 1
fi
