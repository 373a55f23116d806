#!/usr/bin/env bash
# Checks the include rules between the layers of src/:
#   domain    includes only domain/..., the standard library, nlohmann json and fmt;
#   core      never includes app/;
#   platform  includes no core/, app/ or domain/;
#   app/web   includes no feature folder (app/<feature>/ other than web/, jobs/, readmodel/).
# Prints each violation as "file:line: rule: #include ..." and exits 1; exits 0 on a clean tree.
set -euo pipefail
cd "$(dirname "$0")/.."

# Known violations, each "file include" with a comment; the list shrinks as they are removed.
expected=(
  # The shell's update badge and the server's start-up update check.
  "src/app/web/shell.cpp app/update/update.hpp"
  "src/app/web/server.cpp app/update/update.hpp"
  "src/app/web/server.cpp app/update/update_page.hpp"
  # The server adds the login callback route itself.
  "src/app/web/server.cpp app/access/access_routes.hpp"
  # ui_status carries the update note.
  "src/app/web/router.cpp app/update/update.hpp"
  # The screen builders are still picked by id here instead of in one registry.
  "src/app/web/dispatch.cpp app/previews/previews.hpp"
  "src/app/web/dispatch.cpp app/access/access.hpp"
  "src/app/web/dispatch.cpp app/pilots/alts.hpp"
  "src/app/web/dispatch.cpp app/pilots/character_page.hpp"
  "src/app/web/dispatch.cpp app/pilots/clones.hpp"
  "src/app/web/dispatch.cpp app/home/dashboard.hpp"
  "src/app/web/dispatch.cpp app/places/places_page.hpp"
  "src/app/web/dispatch.cpp app/search/search.hpp"
  # The features' action routes are still added here instead of in one registry.
  "src/app/web/actions.cpp app/access/access_routes.hpp"
  "src/app/web/actions.cpp app/game/game_routes.hpp"
  "src/app/web/actions.cpp app/pilots/login_routes.hpp"
  "src/app/web/actions.cpp app/report/problem_report.hpp"
  "src/app/web/actions.cpp app/previews/previews.hpp"
  "src/app/web/actions.cpp app/update/update_page.hpp"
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

for e in "${expected[@]}"; do
  [ -n "${seen["$e"]:-}" ] || echo "check_layers: no longer included, drop it from the list: $e" >&2
done
if [ $violations -gt 0 ]; then
  echo "check_layers: $violations include(s) break the layer rules" >&2
  exit 1
fi
