#!/usr/bin/env bash
# Checks the include rules between the layers of src/:
#   domain    includes only domain/..., the standard library, nlohmann json and fmt;
#   core      never includes app/;
#   platform  includes no core/, app/ or domain/;
#   app/web   includes no feature folder (app/<feature>/ other than web/, jobs/, readmodel/);
#   app has three layers of its own:
#     programs  app/bin/, app/cli/ and the feature list (app/features.cpp) may include any folder;
#     shared    the services several features use (SHARED below) include only shared folders and
#               the feature list's header;
#     features  every other folder of app/ includes only its own folder and the shared ones: no
#               feature includes another, a program or the feature list.
# Prints each violation as "file:line: rule: #include ..." and exits 1; exits 0 on a clean tree.
# Usage: check_layers.sh [root of the tree to check, the checkout by default]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

SHARED=" web jobs readmodel universe market_data pilot_data desktop "
PROGRAMS=" bin cli "

# Known violations that are to go, one "file include" each under a comment that says why,
# e.g. "src/app/web/shell.cpp app/update/update.hpp". None today.
expected=(
)

violations=0
declare -A seen=()
report() {  # file line rule text
  local key="$1 $(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]*)[">].*/\1/' <<<"$4")"
for e in "${expected[@]}"; do
    if [ "$e" = "$key" ]; then
      seen["$e"]=1
      return 0
    fi
  done
  echo "$1:$2: $3: $4"
  violations=$((violations + 1))
}

# Prints "file<TAB>line<TAB>include line" for every #include under the given folders.
includes() {
  grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include' "$@" |
    sed -E 's/^([^:]*):([0-9]+):/\1\t\2\t/' || true
}

# A standard header is a bare lower-case name (<string>, <cstdint>); the others allowed in
# domain are nlohmann json and fmt.
while IFS=$'\t' read -r file line text; do
  if [[ "$text" =~ \"([^\"]*)\" ]]; then
    [[ "${BASH_REMATCH[1]}" == domain/* ]] || report "$file" "$line" "domain includes outside domain" "$text"
  elif [[ "$text" =~ \<([^\>]*)\> ]]; then
    h="${BASH_REMATCH[1]}"
    [[ "$h" =~ ^[a-z_]+$ || "$h" == nlohmann/* || "$h" == fmt/* ]] ||
      report "$file" "$line" "domain includes a library other than json and fmt" "$text"
  fi
done < <(includes src/domain)

while IFS=$'\t' read -r file line text; do
  [[ "$text" =~ [\"\<]app/ ]] && report "$file" "$line" "core includes app" "$text"
done < <(includes src/core)

while IFS=$'\t' read -r file line text; do
  [[ "$text" =~ [\"\<](core|app|domain)/ ]] && report "$file" "$line" "platform includes a higher layer" "$text"
done < <(includes src/platform)

while IFS=$'\t' read -r file line text; do
  if [[ "$text" =~ [\"\<]app/([a-z0-9_]+)/ ]]; then
    case "${BASH_REMATCH[1]}" in
      web | jobs | readmodel) ;;
      *) report "$file" "$line" "app/web includes a feature" "$text" ;;
    esac
  fi
done < <(includes src/app/web)

# Each file's folder of app/ ("" for the files beside features.cpp) against the folder of app/ its
# include names ("features" for the feature list's header; anything outside app/ is left alone).
while IFS=$'\t' read -r file line text; do
  [[ "$file" =~ ^src/app/([a-z0-9_]+)/ ]] || continue
  from="${BASH_REMATCH[1]}"
  if [[ "$text" =~ [\"\<]app/([a-z0-9_]+)/ ]]; then
    to="${BASH_REMATCH[1]}"
  elif [[ "$text" =~ [\"\<]app/features\.hpp ]]; then
    to=features
  else
    continue
  fi
  [ "$from" != "$to" ] || continue
  [[ "$PROGRAMS" == *" $from "* ]] && continue
  if [[ "$SHARED" == *" $from "* ]]; then
    [[ "$SHARED" == *" $to "* || "$to" == features ]] ||
      report "$file" "$line" "app/$from (shared) includes a feature or program" "$text"
  elif [[ "$SHARED" != *" $to "* ]]; then
    report "$file" "$line" "feature app/$from includes another feature, a program or the feature list" "$text"
  fi
done < <(includes src/app)

for e in "${expected[@]}"; do
  [ -n "${seen["$e"]:-}" ] || echo "check_layers: no longer included, drop it from the list: $e" >&2
done
if [ $violations -gt 0 ]; then
  echo "check_layers: $violations include(s) break the layer rules" >&2
  exit 1
fi
