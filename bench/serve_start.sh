#!/usr/bin/env bash
# `kestrin serve` from exec to the first answered GET /health, against the bare exec of the same
# program (`kestrin screens`, which starts, prints and exits), both on one home folder that a
# first serve has set up (every outside service pointed at a closed local port). RUNS (default
# 21) pairs, each bare exec right before its serve, so that a change of the machine's load
# touches both of a pair. Prints `figure serve_start_bare_exec`, `serve_start_first_health`
# (medians, ms), `serve_start_ratio` (the median of the pairs' ratios; goal: at most 1.5) and
# `serve_start_ratio_p25` / `_p75` (its spread).
#
#   bash bench/serve_start.sh [kestrin binary] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/kestrin}"
runs="${2:-21}"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
python3 - "$bin" "$runs" <<'PY'
import os, subprocess, sys, time, socket, tempfile, shutil, statistics, http.client
binary = sys.argv[1]; runs = int(sys.argv[2]) if len(sys.argv) > 2 else 21
closed = "http://127.0.0.1:9"
eps = ",".join(f"{n}={closed}" for n in "esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images".split())
def free_port():
    s = socket.socket(); s.bind(("127.0.0.1", 0)); p = s.getsockname()[1]; s.close(); return p
bare, serve = [], []
home = tempfile.mkdtemp()
for i in range(runs + 1):
    env = dict(os.environ, VARNHOLT_HOME=home, VARNHOLT_ENDPOINTS=eps)
    t0 = time.perf_counter(); subprocess.run([binary, "screens"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL); bare.append(time.perf_counter() - t0)
    port = free_port(); env["VARNHOLT_PORT"] = str(port)
    t0 = time.perf_counter()
    p = subprocess.Popen([binary, "serve"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    while True:
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=1); c.request("GET", "/health"); r = c.getresponse()
            if r.status == 200: break
        except Exception: time.sleep(0.0005)
    serve.append(time.perf_counter() - t0)
    p.terminate(); p.wait()
    if i == 0: bare.clear(); serve.clear()
b, s = statistics.median(bare), statistics.median(serve)
ratios = sorted(x / y for x, y in zip(serve, bare))
q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
print(f"figure serve_start_bare_exec {b*1000:.1f} ms"); print(f"figure serve_start_first_health {s*1000:.1f} ms")
print(f"figure serve_start_ratio {statistics.median(ratios):.2f} x")
print(f"figure serve_start_ratio_p25 {q[0]:.2f} x"); print(f"figure serve_start_ratio_p75 {q[2]:.2f} x")
shutil.rmtree(home, ignore_errors=True)
PY
