#!/usr/bin/env bash
# Peak resident memory of `kestrin serve` while one pilot overview reads answers that are small
# once compressed and huge once parsed: a fake ESI on loopback answers every request with the
# same gzip body (8 MiB of `[{},{},...]` in about 8 KB), against the same overview read from a
# fake that answers `{}` (the floor, measured first in the same server). Then checks that the
# server still answers. Prints `figure NAME VALUE UNIT` lines.
#
#   bash bench/answer_bombs.sh [kestrin binary] [overviews]
#
# `overviews` (default 1) is how many overviews of the bomb are read one after another; the
# peak is the process's VmHWM.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/kestrin}"
overviews="${2:-1}"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
exec python3 - "$bin" "$overviews" <<'PY'
import gzip, json, os, re, socket, subprocess, sys, tempfile, threading, time, shutil
import http.server, urllib.request

binary, overviews = sys.argv[1], int(sys.argv[2])
MiB = 1024 * 1024

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

# 8 MiB of empty objects in one array: about 8 KB once compressed.
count = (8 * MiB - 1) // 3
bomb_text = b"[" + b"{}," * (count - 1) + b"{}]"
assert len(bomb_text) <= 8 * MiB
bomb = gzip.compress(bomb_text, 9)
mode = {"bomb": False}

class Fake(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        if mode["bomb"]:
            body, extra = bomb, [("Content-Encoding", "gzip")]
        else:
            body, extra = b"{}", []
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    do_GET = do_POST = answer

fake = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Fake)
fake.daemon_threads = True
threading.Thread(target=fake.serve_forever, daemon=True).start()
fake_url = f"http://127.0.0.1:{fake.server_address[1]}"

home = tempfile.mkdtemp()
port = free_port()
names = "esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images".split()
endpoints = ",".join(f"{n}={fake_url if n in ('esi', 'fuzzwork') else 'http://127.0.0.1:9'}" for n in names)
env = dict(os.environ, VARNHOLT_HOME=home, VARNHOLT_PORT=str(port), VARNHOLT_ENDPOINTS=endpoints,
           EVE_CONTACT="bench@example.invalid")
env.pop("VARNHOLT_PROXY", None)

# One logged-in pilot as a login leaves it (protected tokens, every scope, a token still valid).
os.makedirs(f"{home}/data")
scopes = subprocess.run([binary, "scopes"], env=env, capture_output=True, text=True, check=True).stdout.split()
pilot = 90000001
chars = [{"character_id": pilot, "name": "Bench Pilot", "account": "Account 1", "main": True, "role": "",
          "scopes": scopes, "goals": [], "owner_hash": "owner0", "access_token": "bench-access-" + "a" * 1000,
          "refresh_token": "bench-refresh", "expires_at": time.time() + 30 * 24 * 3600, "needs_relogin": False}]
json.dump({"characters": chars}, open(f"{home}/data/characters.json", "w"))
subprocess.run([binary, "set", "Bench Pilot", "--role", "bench"], env=env, check=True, stdout=subprocess.DEVNULL)

out = open(f"{home}/serve.out", "w+")
server = subprocess.Popen([binary, "serve"], env=env, stdout=out, stderr=subprocess.STDOUT)

def status(name):
    with open(f"/proc/{server.pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")

def get(path, cookie, timeout=120):
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", headers={"Cookie": cookie})
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(req, timeout=timeout) as r:
        return r.status, r.read().decode("utf-8", "replace")

try:
    for _ in range(200):
        try:
            get("/health", "")
            break
        except OSError:
            time.sleep(0.05)
    out.flush()
    token = None
    for _ in range(100):
        m = re.search(r"\?k=([0-9a-f]+)", open(f"{home}/serve.out").read())
        if m:
            token = m.group(1)
            break
        time.sleep(0.05)
    if token is None:
        sys.exit("no token in the serve output:\n" + open(f"{home}/serve.out").read())
    cookie = f"kestrin_token={token}"
    time.sleep(1)
    start = status("VmRSS")
    # The floor: the same overview, every answer `{}`.
    get(f"/character/{pilot}?refresh=1", cookie)
    floor = status("VmHWM")
    mode["bomb"] = True
    page = ""
    started = time.monotonic()
    for _ in range(overviews):
        _, page = get(f"/character/{pilot}?refresh=1", cookie)
    took = time.monotonic() - started
    peak = status("VmHWM")
    after = status("VmRSS")
    mode["bomb"] = False
    alive = server.poll() is None
    answered = False
    if alive:
        try:
            answered = get("/health", cookie)[0] == 200 and get(f"/character/{pilot}?refresh=1", cookie)[0] == 200
        except OSError:
            answered = False
    refused = len(re.findall(r"too many values", page))
    print(f"bomb: {len(bomb)} bytes of gzip, {len(bomb_text)} bytes of JSON; {overviews} overview(s) in {took:.1f} s;"
          f" {refused} reads refused for their size", file=sys.stderr)
    print(f"figure bomb_overview_start_rss {start:.1f} MiB")
    print(f"figure bomb_overview_floor_peak_rss {floor:.1f} MiB")
    print(f"figure bomb_overview_peak_rss {peak:.1f} MiB")
    print(f"figure bomb_overview_peak_vs_floor {peak / floor:.2f} x")
    print(f"figure bomb_overview_rss_after {after:.1f} MiB")
    print(f"figure bomb_overview_server_answers_after {1 if answered else 0} bool")
finally:
    if server.poll() is None:
        server.terminate()
        server.wait()
    fake.shutdown()
    shutil.rmtree(home, ignore_errors=True)
PY
