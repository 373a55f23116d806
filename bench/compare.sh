#!/usr/bin/env bash
# Prints the figures of two stored benchmark runs side by side, with B/A for each.
#
#   bash bench/compare.sh A B
#
# A and B are files, or commits (any name git knows, or the start of a stored id) whose
# bench/results/<commit>.txt bench/run.sh wrote. A figure only one run has shows "-".
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: bash bench/compare.sh A B" >&2; exit 2; }

resolve() {
  local want="$1" full
  if [ -f "$want" ]; then echo "$want"; return; fi
  if full="$(git rev-parse --verify --quiet "$want^{commit}")"; then want="$full"; fi
  local hits=()
  for f in bench/results/"$want"*.txt; do [ -f "$f" ] && hits+=("$f"); done
  # A clean run is preferred to a dirty one of the same commit.
  if [ ${#hits[@]} -eq 2 ] && [ "${hits[1]}" = "${hits[0]%.txt}-dirty.txt" ]; then hits=("${hits[0]}"); fi
  case ${#hits[@]} in
    1) echo "${hits[0]}" ;;
    0) echo "no stored run for $1 in bench/results/" >&2; return 1 ;;
    *) echo "$1 names more than one stored run: ${hits[*]}" >&2; return 1 ;;
  esac
}
a="$(resolve "$1")"
b="$(resolve "$2")"

awk -v fa="$a" -v fb="$b" '
  FNR == 1 { bench = ""; file++ }
  /^# bench / { bench = $3; next }
  $1 == "figure" && NF >= 4 {
    key = bench "/" $2
    unit = $4
    for (i = 5; i <= NF; i++) unit = unit " " $i
    if (!(key in seen)) { seen[key] = 1; order[++n] = key; units[key] = unit }
    if (file == 1) va[key] = $3; else vb[key] = $3
  }
  END {
    w = 6
    for (i = 1; i <= n; i++) if (length(order[i]) > w) w = length(order[i])
    printf "A: %s\nB: %s\n\n", fa, fb
    printf "%-" w "s  %14s  %14s  %8s  %s\n", "figure", "A", "B", "B/A", "unit"
    for (i = 1; i <= n; i++) {
      k = order[i]
      x = (k in va) ? va[k] : "-"
      y = (k in vb) ? vb[k] : "-"
      r = "-"
      if (x != "-" && y != "-" && x + 0 != 0) r = sprintf("%.3f", (y + 0) / (x + 0))
      printf "%-" w "s  %14s  %14s  %8s  %s\n", k, x, y, r, units[k]
    }
  }' "$a" "$b"
