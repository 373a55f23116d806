#!/usr/bin/env bash
# Load test of `kestrin serve` on loopback with wrk, with logged-in pilots saved through the
# character store as a login saves them (protected tokens, every scope): requests per second and
# p50/p99 latency of a static file, a plain shell page and the dashboard, each latency also as a
# ratio to the static file's in the same run (every request sent as a browser sends it); then the server's resident memory at start, right
# after the runs and once it has been idle for a moment (also its anonymous part alone). One server per pilot count (20 and 100
# by default). Prints `figure NAME VALUE UNIT` lines; wrk's own output goes to stderr.
#
#   bash bench/serve_bench.sh [build folder] [seconds per run] [connections]
#
# KESTRIN_BENCH_PILOTS="20 100" chooses the pilot counts, KESTRIN_BENCH_PAGE the shell page
# (default /mining), KESTRIN_BENCH_IDLE the seconds to wait before the idle reading (default 3).
# KESTRIN_BENCH_SCREENS=1 also runs every screen that `kestrin screens` lists, each against the
# static file of the same run (`screen_{pilots}_{screen}_p50`, `_p99`, `_p50_vs_static`,
# `_p99_vs_static`, `_bytes`), with a table of them on standard error (bench/screens_bench.sh;
# KESTRIN_BENCH_FLOOR_EACH=1 measures the static file again right before each screen);
# Each screen is followed by the tabs its page links to (`/industry?tab=ledger`: `screen_{pilots}_industry_tab_ledger_...`;
# KESTRIN_BENCH_TABS=0 leaves them out). KESTRIN_BENCH_ONLY (an extended regular expression,
# e.g. '^/map$') runs only the screens it matches, with their tabs.
# KESTRIN_BENCH_BESIDE="PAGE BUSY CLIENTS" (e.g. "/industry?tab=settings /industry?tab=ledger 8")
# times PAGE on one connection alone and then while CLIENTS other connections read BUSY
# (`alone_{pilots}_{page}_{p50,p99,max}`, `beside_{pilots}_{page}_{p50,p99,max}`).
# KESTRIN_BENCH_HISTORY=1 first fills each home with the stored history of a long-played home
# (`build/bench/history_home_tool`: the synthetic star map, 500,000 wallet transactions and as
# many journal rows, 50,000 ganks, a year of colony readings).
# Needs wrk (Debian package `wrk`: KESTRIN_EXTRA_PACKAGES=wrk bash scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
secs="${2:-10}"
conns="${3:-16}"
threads=4
[ "$conns" -lt "$threads" ] && threads="$conns"  # wrk wants a connection per thread
page="${KESTRIN_BENCH_PAGE:-/mining}"
counts="${KESTRIN_BENCH_PILOTS:-20 100}"
idle_secs="${KESTRIN_BENCH_IDLE:-3}"
bin="$build/kestrin"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
if [ "${KESTRIN_BENCH_HISTORY:-}" = "1" ] && [ ! -x "$build/bench/history_home_tool" ]; then
  echo "no $build/bench/history_home_tool: build first (bash scripts/build.sh)" >&2
  exit 1
fi
command -v wrk >/dev/null || { echo "wrk is missing: KESTRIN_EXTRA_PACKAGES=wrk bash scripts/setup.sh" >&2; exit 1; }

closed="http://127.0.0.1:9"
endpoints=""
for n in esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images; do
  endpoints="${endpoints:+$endpoints,}$n=$closed"
done

home=""
pid=""
cleanup() {
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  [ -n "$home" ] && rm -rf "$home"
  pid=""
  home=""
}
trap cleanup EXIT

# ms from wrk's latency text (us, ms or s)
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n = n / 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n = n * 1000
    printf "%.3f", n }'
}

rss_mib() { awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status"; }
# The anonymous part: the heap and the stacks, without the pages of the program's files.
anon_mib() { awk '/RssAnon/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status"; }

# run NAME PATH [wrk options]: sets P50 and P99 (ms) of the run.
run() {
  local name="$1" path="$2"
  shift 2
  local text
  text="$(wrk -t"$threads" -c"$conns" -d"${secs}s" --timeout 30s --latency "$@" "http://127.0.0.1:$port$path")"
  echo "$text" >&2
  local rps p50 p99 errors
  rps="$(echo "$text" | awk '/Requests\/sec/ {print $2}')"
  p50="$(echo "$text" | awk '$1 == "50%" {print $2}')"
  p99="$(echo "$text" | awk '$1 == "99%" {print $2}')"
  errors="$(echo "$text" | awk '/Non-2xx or 3xx responses/ {print $5}')"
  P50="$(to_ms "$p50")"
  P99="$(to_ms "$p99")"
  echo "figure ${name}_rps $rps req/s"
  echo "figure ${name}_p50 $P50 ms"
  echo "figure ${name}_p99 $P99 ms"
  echo "figure ${name}_non2xx ${errors:-0} responses"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

# tab_paths PATH: the tabs a screen's page links to (`PATH?tab=WORD`, with the shortest link of
# each word: the tab bar's, not an item's), one a line, the screen's own address left out.
tab_paths() {
  curl -fsS -H "$cookie" "http://127.0.0.1:$port$1" | python3 -c '
import html, re, sys
path = sys.argv[1]
base = path.split("?")[0]
page = sys.stdin.read()
best = {}
for href in re.findall(r"href=\"([^\"]*)\"", page):
    href = html.unescape(href)
    m = re.match(re.escape(base) + r"\?tab=([a-z0-9_-]+)(&.*)?$", href)
    if not m or href == path:
        continue
    word = m.group(1)
    if word not in best or len(href) < len(best[word]):
        best[word] = href
for word in best:
    print(best[word])
' "$1"
}

# run_screens PILOTS STATIC_P50 STATIC_P99: every screen of `kestrin screens` in turn, each
# followed by the tabs its page links to (KESTRIN_BENCH_TABS=0 leaves the tabs out).
run_screens() {
  local npilots="$1" static_p50="$2" static_p99="$3" table="" path title slug bytes listed tab
  listed="$(VARNHOLT_HOME="$home" VARNHOLT_ENDPOINTS="$endpoints" "$bin" screens | cut -f1)"
  local paths=()
  while IFS= read -r path; do
    [ -n "$path" ] || continue
    if [ -n "${KESTRIN_BENCH_ONLY:-}" ] && ! [[ "$path" =~ ${KESTRIN_BENCH_ONLY} ]]; then continue; fi
    paths+=("$path")
    [ "${KESTRIN_BENCH_TABS:-1}" = "1" ] || continue
    while IFS= read -r tab; do
      [ -n "$tab" ] || continue
      grep -qxF -- "$tab" <<<"$listed" && continue  # a screen of its own (My orders)
      printf '%s\n' "${paths[@]}" | grep -qxF -- "$tab" && continue  # linked from another screen too
      paths+=("$tab")
    done < <(tab_paths "$path")
  done <<<"$listed"
  for path in "${paths[@]}"; do
    slug="$(echo "$path" | sed 's/^\/$/home/; s/^\///; s/?tab=/_tab_/; s/[?&].*$//; s/[^a-z0-9]\{1,\}/_/g; s/_$//')"
    bytes="$(curl -fsS -H "$cookie" "http://127.0.0.1:$port$path" | wc -c)"
    if [ "${KESTRIN_BENCH_FLOOR_EACH:-0}" = "1" ]; then
      # The floor measured again right before each screen: a change of the machine's load during
      # the walk then moves both sides of the ratio.
      run "static_before_${npilots}_${slug}" /static/style.css -H "$cookie" -H "$browser" >/dev/null
      static_p50="$P50" static_p99="$P99"
      echo "figure static_before_${npilots}_${slug}_p99 $P99 ms"
    fi
    run "screen_${npilots}_${slug}" "$path" -H "$cookie" -H "$browser" >/dev/null
    echo "figure screen_${npilots}_${slug}_p50 $P50 ms"
    echo "figure screen_${npilots}_${slug}_p99 $P99 ms"
    echo "figure screen_${npilots}_${slug}_p50_vs_static $(ratio "$P50" "$static_p50") x"
    echo "figure screen_${npilots}_${slug}_p99_vs_static $(ratio "$P99" "$static_p99") x"
    echo "figure screen_${npilots}_${slug}_bytes $bytes bytes"
    table+="$(printf '%-24s %9s %9s %7s %7s %9s' "${path%%&*}" "$P50" "$P99" "$(ratio "$P50" "$static_p50")" \
      "$(ratio "$P99" "$static_p99")" "$bytes")"$'\n'
  done
  {
    echo "Every screen and tab with $npilots pilots ($conns connections, ${secs}s each; static file p50 $static_p50 ms," \
      "p99 $static_p99 ms; machine load $(cut -d' ' -f1-3 /proc/loadavg)$( [ "${KESTRIN_BENCH_FLOOR_EACH:-0}" = "1" ] &&
        echo "; each ratio against the static file measured right before the screen")):"
    printf '%-24s %9s %9s %7s %7s %9s\n' screen "p50 ms" "p99 ms" "p50/st" "p99/st" bytes
    printf '%s' "$table"
  } >&2
}

# run_beside PAGE BUSY CLIENTS: PAGE on one connection while CLIENTS others read BUSY the whole
# time (`beside_{pilots}_{page}_{p50,p99,max}`, ms, and the same of PAGE alone before).
run_beside() {
  local page="$1" busy="$2" clients="$3" slug text
  slug="$(echo "$page" | sed 's/^\///; s/?tab=/_tab_/; s/[^a-z0-9]\{1,\}/_/g; s/_$//')"
  text="$(wrk -t1 -c1 -d"${secs}s" --timeout 30s --latency -H "$cookie" -H "$browser" "http://127.0.0.1:$port$page")"
  echo "$text" >&2
  echo "figure alone_${npilots}_${slug}_p50 $(to_ms "$(echo "$text" | awk '$1 == "50%" {print $2}')") ms"
  echo "figure alone_${npilots}_${slug}_p99 $(to_ms "$(echo "$text" | awk '$1 == "99%" {print $2}')") ms"
  echo "figure alone_${npilots}_${slug}_max $(to_ms "$(echo "$text" | awk '/Latency/ {print $4; exit}')") ms"
  wrk -t"$((clients < threads ? clients : threads))" -c"$clients" -d"$((secs + 2))s" --timeout 30s -H "$cookie" -H "$browser" \
    "http://127.0.0.1:$port$busy" >/dev/null 2>&1 &
  local busy_pid=$!
  sleep 1
  text="$(wrk -t1 -c1 -d"${secs}s" --timeout 30s --latency -H "$cookie" -H "$browser" "http://127.0.0.1:$port$page")"
  wait "$busy_pid" || true
  echo "$text" >&2
  echo "figure beside_${npilots}_${slug}_p50 $(to_ms "$(echo "$text" | awk '$1 == "50%" {print $2}')") ms"
  echo "figure beside_${npilots}_${slug}_p99 $(to_ms "$(echo "$text" | awk '$1 == "99%" {print $2}')") ms"
  echo "figure beside_${npilots}_${slug}_max $(to_ms "$(echo "$text" | awk '/Latency/ {print $4; exit}')") ms"
}

bench_pilots() {
  local npilots="$1"
  home="$(mktemp -d)"
  port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
  local out="$home/serve.out"
  mkdir -p "$home/data"
  # Logged-in pilots as a login leaves them: both tokens, every scope the login asks for, a token
  # that is still valid (so nothing asks SSO for a new one), three pilots to an account.
  local scopes
  scopes="$(VARNHOLT_HOME="$home" VARNHOLT_ENDPOINTS="$endpoints" "$bin" scopes)"
  python3 - "$home/data/characters.json" "$npilots" "$scopes" <<'PY'
import json, sys, time
path, n, scopes = sys.argv[1], int(sys.argv[2]), sys.argv[3].split()
expires = time.time() + 30 * 24 * 3600
chars = [{"character_id": 90000001 + i, "name": f"Bench Pilot {i + 1}", "account": f"Account {i // 3 + 1}",
          "main": i == 0, "role": "", "scopes": scopes, "goals": [], "owner_hash": f"owner{i}",
          "access_token": "bench-access-" + "a" * 1000 + str(i), "refresh_token": "bench-refresh-" + str(i),
          "expires_at": expires, "needs_relogin": False} for i in range(n)]
json.dump({"characters": chars}, open(path, "w"), indent=2)
PY
  # One save through the program protects every token the way a login stores it.
  VARNHOLT_HOME="$home" VARNHOLT_ENDPOINTS="$endpoints" "$bin" set "Bench Pilot 1" --role bench >/dev/null
  if grep -q '"bench-access-' "$home/data/characters.json"; then
    echo "the tokens were not protected by the save" >&2
    exit 1
  fi
  if [ "${KESTRIN_BENCH_HISTORY:-}" = "1" ]; then
    local started=$SECONDS
    VARNHOLT_HOME="$home" "$build/bench/history_home_tool" >&2
    echo "the stored history took $((SECONDS - started)) s to write" >&2
  fi
  VARNHOLT_HOME="$home" VARNHOLT_PORT="$port" VARNHOLT_ENDPOINTS="$endpoints" "$bin" serve >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 1 200); do
    curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
    sleep 0.05
  done
  local token
  token="$(sed -n 's/.*?k=\([0-9a-f]*\).*/\1/p' "$out" | head -1)"
  [ -n "$token" ] || { echo "no token in the serve output" >&2; cat "$out" >&2; exit 1; }
  local pilots
  pilots="$(grep -o '"character_id"' "$home/data/characters.json" | wc -l)"
  local cookie="Cookie: kestrin_token=$token"
  local browser="Accept-Encoding: gzip, deflate, br"  # what a browser sends with every request
  local page_bytes static_bytes
  page_bytes="$(curl -fsS -H "$cookie" "http://127.0.0.1:$port$page" | wc -c)"
  static_bytes="$(curl -fsS -H "$cookie" "http://127.0.0.1:$port/static/style.css" | wc -c)"
  sleep 1
  local start_rss
  start_rss="$(rss_mib)"

  local s="_${npilots}"
  echo "kestrin serve on 127.0.0.1:$port, $pilots logged-in pilots, $conns connections, ${secs}s per run;" \
    "$page is $page_bytes bytes, /static/style.css $static_bytes bytes" >&2
  echo "figure stored_pilots$s $pilots pilots"
  run "static$s" /static/style.css -H "$cookie" -H "$browser"
  local static_p50="$P50" static_p99="$P99"
  run "shell_page$s" "$page" -H "$cookie" -H "$browser"
  echo "figure shell_page${s}_p50_vs_static $(ratio "$P50" "$static_p50") x"
  echo "figure shell_page${s}_p99_vs_static $(ratio "$P99" "$static_p99") x"
  run "dashboard$s" / -H "$cookie" -H "$browser"
  echo "figure dashboard${s}_p50_vs_static $(ratio "$P50" "$static_p50") x"
  echo "figure dashboard${s}_p99_vs_static $(ratio "$P99" "$static_p99") x"
  if [ "${KESTRIN_BENCH_SCREENS:-}" = "1" ]; then run_screens "$npilots" "$static_p50" "$static_p99"; fi
  # KESTRIN_BENCH_BESIDE="PAGE BUSY CLIENTS": one page read while other clients read another.
  if [ -n "${KESTRIN_BENCH_BESIDE:-}" ]; then
    # shellcheck disable=SC2086
    run_beside ${KESTRIN_BENCH_BESIDE}
  fi
  local busy_rss
  busy_rss="$(rss_mib)"
  sleep "$idle_secs"
  echo "figure server_rss_start$s $start_rss MiB"
  echo "figure server_rss_after_burst$s $busy_rss MiB"
  echo "figure server_rss_idle$s $(rss_mib) MiB"
  echo "figure server_rss_anon_idle$s $(anon_mib) MiB"
  echo "figure server_rss_peak$s $(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status") MiB"
  cleanup
}

for n in $counts; do bench_pilots "$n"; done
