#!/usr/bin/env bash
# /health latency of a running `kestrin serve` while many other connections are slow (half a
# request head sent, then nothing) or idle (connected, nothing sent). Prints `figure` lines.
#
#   bash bench/slow_clients.sh [kestrin binary] [slow clients] [requests]
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/kestrin}"
clients="${2:-100}"
requests="${3:-200}"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
exec python3 - "$bin" "$clients" "$requests" <<'PY'
import os, resource, socket, subprocess, sys, tempfile, time
binary, clients, requests = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
home = tempfile.mkdtemp()
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
names = "esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images".split()
env = dict(os.environ, VARNHOLT_HOME=home, VARNHOLT_PORT=str(port),
           VARNHOLT_ENDPOINTS=",".join(f"{n}=http://127.0.0.1:9" for n in names))
server = subprocess.Popen([binary, "serve"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 2 * clients + 1024), hard))

def health(timeout=60.0):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(f"GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(4096):
            data += chunk
    return time.monotonic() - started, data.startswith(b"HTTP/1.1 200")

try:
    for _ in range(100):
        try:
            health(1.0)
            break
        except OSError:
            time.sleep(0.1)
    held = []
    for i in range(clients):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /health HTTP/1.1\r\nHo")  # a head that never ends
        held.append(s)
        held.append(socket.create_connection(("127.0.0.1", port)))  # an idle connection
    times, ok = [], 0
    for _ in range(requests):
        t, good = health()
        times.append(t * 1000)
        ok += good
    times.sort()
    print(f"figure slow_clients_held {len(held)} connections")
    print(f"figure slow_clients_health_p50 {times[len(times) // 2]:.2f} ms")
    print(f"figure slow_clients_health_p99 {times[min(len(times) - 1, int(len(times) * 0.99))]:.2f} ms")
    print(f"figure slow_clients_health_ok {ok}/{requests} answers")
finally:
    server.terminate()
    server.wait()
PY
