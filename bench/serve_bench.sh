#!/usr/bin/env bash
# Load test of a running `kestrin serve` on loopback with wrk: requests per second and p50/p99
# latency for /health and for a full shell page with the session cookie, and the server's
# resident memory afterwards. Prints `figure NAME VALUE UNIT` lines.
#
#   bash bench/serve_bench.sh [build folder] [seconds per run] [connections]
#
# Needs wrk (Debian package `wrk`: KESTRIN_EXTRA_PACKAGES=wrk bash scripts/setup.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
secs="${2:-10}"
conns="${3:-32}"
threads=4
bin="$build/kestrin"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is missing: KESTRIN_EXTRA_PACKAGES=wrk bash scripts/setup.sh" >&2; exit 1; }

home="$(mktemp -d)"
port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
closed="http://127.0.0.1:9"
endpoints=""
for n in esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images; do
  endpoints="${endpoints:+$endpoints,}$n=$closed"
done
out="$home/serve.out"
# Stored pilots for the pilot strip and the dashboard, each with both tokens (needing a new login,
# so nothing asks ESI or SSO).
npilots="${KESTRIN_BENCH_PILOTS:-20}"
mkdir -p "$home/data"
python3 - "$home/data/characters.json" "$npilots" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
chars = [{"character_id": 90000001 + i, "name": f"Bench Pilot {i + 1}", "account": f"Account {i // 3 + 1}",
          "main": i == 0, "role": "", "scopes": [], "goals": [], "owner_hash": f"owner{i}",
          "access_token": "bench-access-" + "a" * 1000, "refresh_token": "bench-refresh-" + str(i),
          "expires_at": 0.0, "needs_relogin": True} for i in range(n)]
json.dump({"characters": chars}, open(path, "w"), indent=2)
PY
# One save through the program protects every token the way a login stores it.
if [ "$npilots" -gt 0 ]; then
  VARNHOLT_HOME="$home" VARNHOLT_ENDPOINTS="$endpoints" "$bin" set "Bench Pilot 1" --role bench >/dev/null
fi
VARNHOLT_HOME="$home" VARNHOLT_PORT="$port" VARNHOLT_ENDPOINTS="$endpoints" "$bin" serve >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT
for _ in $(seq 1 200); do
  curl -fsS "http://127.0.0.1:$port/health" >/dev/null 2>&1 && break
  sleep 0.05
done
token="$(sed -n 's/.*?k=\([0-9a-f]*\).*/\1/p' "$out" | head -1)"
[ -n "$token" ] || { echo "no token in the serve output" >&2; cat "$out" >&2; exit 1; }
pilots=0
[ -f "$home/data/characters.json" ] && pilots="$(grep -o '"character_id"' "$home/data/characters.json" | wc -l)"

# ms from wrk's latency text (us, ms or s)
to_ms() {
  awk -v v="$1" 'BEGIN {
    n = v + 0
    if (v ~ /us$/) n = n / 1000; else if (v ~ /ms$/) n = n; else if (v ~ /s$/) n = n * 1000
    printf "%.3f", n }'
}

run() {
  local name="$1" path="$2"
  shift 2
  local text
  text="$(wrk -t"$threads" -c"$conns" -d"${secs}s" --latency "$@" "http://127.0.0.1:$port$path")"
  echo "$text" >&2
  local rps p50 p99 errors
  rps="$(echo "$text" | awk '/Requests\/sec/ {print $2}')"
  p50="$(echo "$text" | awk '$1 == "50%" {print $2}')"
  p99="$(echo "$text" | awk '$1 == "99%" {print $2}')"
  errors="$(echo "$text" | awk '/Non-2xx or 3xx responses/ {print $5}')"
  echo "figure ${name}_rps $rps req/s"
  echo "figure ${name}_p50 $(to_ms "$p50") ms"
  echo "figure ${name}_p99 $(to_ms "$p99") ms"
  echo "figure ${name}_non2xx ${errors:-0} responses"
}

echo "kestrin serve on 127.0.0.1:$port, $pilots stored pilots, $conns connections, ${secs}s per run" >&2
run health /health
run shell_page /mining -H "Cookie: kestrin_token=$token"
run dashboard / -H "Cookie: kestrin_token=$token"
rss_kb="$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")"
hwm_kb="$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")"
echo "figure server_rss $(awk -v k="$rss_kb" 'BEGIN {printf "%.1f", k / 1024}') MiB"
echo "figure server_rss_peak $(awk -v k="$hwm_kb" 'BEGIN {printf "%.1f", k / 1024}') MiB"
echo "figure stored_pilots $pilots pilots"
