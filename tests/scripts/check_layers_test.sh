#!/usr/bin/env bash
# The include-rule check passes on the tree and fails on each planted include that breaks a rule,
# naming the file and the rule; an include that keeps to the rules still passes.
# Usage: check_layers_test.sh <checkout>
set -euo pipefail
root="$1"
check="$root/scripts/check_layers.sh"
bash "$check" "$root" || { echo "FAIL: the tree itself breaks the include rules"; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# file to plant in | include | expected outcome: a words of the rule, or "pass"
while IFS='|' read -r file include expect; do
  rm -rf "$work/src"
  cp -r "$root/src" "$work/src"
  echo "#include \"$include\"" >>"$work/src/$file"
  set +e
  out="$(bash "$check" "$work" 2>&1)"
  rc=$?
  set -e
  if [ "$expect" = pass ]; then
    [ $rc -eq 0 ] || { echo "FAIL: $file including $include was refused: $out"; failures=$((failures + 1)); }
  elif [ $rc -eq 0 ] || [[ "$out" != *"src/$file"*"$expect"*"$include"* ]]; then
    echo "FAIL: $file including $include: exit $rc, expected \"$expect\": $out"
    failures=$((failures + 1))
  fi
done <<'TABLE'
app/lp/lp_scan.cpp|app/industry/industry.hpp|feature app/lp includes another feature
app/market/market_page.cpp|app/pi/pi_page.hpp|feature app/market includes another feature
app/pi/pi_page.cpp|app/features.hpp|feature app/pi includes another feature, a program or the feature list
app/gankers/gank_feed.cpp|app/cli/cli.hpp|feature app/gankers includes another feature, a program
app/universe/star_map.cpp|app/chain/chain_page.hpp|app/universe (shared) includes a feature or program
app/market_data/sell_speeds.cpp|app/bin/kestrin/kestrin_main.hpp|app/market_data (shared) includes a feature or program
app/web/html.cpp|app/market/market_page.hpp|app/web includes a feature
core/http.cpp|app/web/html.hpp|core includes app
app/lp/lp_scan.cpp|app/universe/star_map.hpp|pass
app/cli/cli.cpp|app/market/market_page.hpp|pass
app/universe/chain_live.cpp|app/pilot_data/pilot.hpp|pass
TABLE
[ $failures -eq 0 ] || exit 1
echo "ok: the include rules hold on the tree and catch every planted include"
