#!/usr/bin/env bash
# Peak resident memory of `kestrin serve` against answers that are small once compressed and huge
# once parsed, in two runs, each on a server of its own. Prints `figure NAME VALUE UNIT` lines.
#
# The overview: one pilot overview reads from a fake ESI on loopback that answers every request
# with the same gzip body (8 MiB of `[{},{},...]` in about 8 KB), against the same overview read
# from a fake that answers `{}` (the floor, measured first in the same server); then checks that
# the server still answers.
#
# The screens: `clients` clients at once walk every screen (`kestrin screens`, and each pilot's
# overview) of a home of `pilots` logged-in pilots, every outside service the server reads
# pointed at the fake: first with every answer `{}` (the floor), then with every answer a value
# bomb of each kind in turn, 8 MiB once decoded: `[{},{},...]`, `[0,0,...]`, one object of many
# members and many short strings. The peak of each kind is the VmHWM since the kind began;
# then, once the requests stop, the resident size after `idle` seconds.
#
#   bash bench/answer_bombs.sh [kestrin binary] [overviews] [clients] [pilots] [rounds] [idle]
#
# `overviews` (default 1) is how many overviews of the bomb are read one after another;
# `clients` (default 8) walk `rounds` (default 2) times over every screen per kind; `idle`
# defaults to 5 s. KESTRIN_BOMB_RUNS=overview or =screens runs only one of the two.
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/kestrin}"
overviews="${2:-1}"
clients="${3:-8}"
pilots="${4:-3}"
rounds="${5:-2}"
idle="${6:-5}"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
exec python3 - "$bin" "$overviews" "$clients" "$pilots" "$rounds" "$idle" "${KESTRIN_BOMB_RUNS:-overview,screens}" <<'PY'
import gzip, json, os, re, socket, subprocess, sys, tempfile, threading, time, shutil
import http.server, urllib.request

binary = sys.argv[1]
overviews, clients, npilots, rounds = (int(a) for a in sys.argv[2:6])
idle = float(sys.argv[6])
runs = sys.argv[7].split(",")
MiB = 1024 * 1024
CAP = 8 * MiB  # ESI's cap on one decoded answer, and the other services' at most

def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]

# The four kinds, each as close under the cap as it comes, sent gzip-compressed.
def packed(first, item, last, n):
    return first + item * (n - 1) + last

def members_text():
    parts, size, i = [], 2, 0
    while True:
        part = f'"{i:x}":0'.encode()
        if size + len(part) + 1 > CAP:
            break
        parts.append(part)
        size += len(part) + 1
        i += 1
    return b"{" + b",".join(parts) + b"}"

texts = {
    "objects": packed(b"[", b"{},", b"{}]", (CAP - 1) // 3),
    "zeros": packed(b"[", b"0,", b"0]", (CAP - 1) // 2),
    "members": members_text(),
    "strings": packed(b"[", b'"",', b'""]', (CAP - 1) // 3),
}
for name, text in texts.items():
    assert len(text) <= CAP, name
    json.loads(text)
bombs = {name: gzip.compress(text, 9) for name, text in texts.items()}
mode = {"bomb": None}

class Fake(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *args):
        pass
    def answer(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)
        kind = mode["bomb"]
        if kind:
            body, extra = bombs[kind], [("Content-Encoding", "gzip")]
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
fake.handle_error = lambda request, address: None  # a client that gave up on an answer
threading.Thread(target=fake.serve_forever, daemon=True).start()
fake_url = f"http://127.0.0.1:{fake.server_address[1]}"
names = "esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images".split()
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

class Server:
    """`kestrin serve` on a temporary home with `count` logged-in pilots."""
    def __init__(self, count, faked):
        self.home = tempfile.mkdtemp()
        self.port = free_port()
        endpoints = ",".join(f"{n}={fake_url if n in faked else 'http://127.0.0.1:9'}" for n in names)
        self.env = dict(os.environ, VARNHOLT_HOME=self.home, VARNHOLT_PORT=str(self.port),
                        VARNHOLT_ENDPOINTS=endpoints, EVE_CONTACT="bench@example.invalid")
        self.env.pop("VARNHOLT_PROXY", None)
        # Pilots as a login leaves them (every scope, a token still valid).
        os.makedirs(f"{self.home}/data")
        scopes = subprocess.run([binary, "scopes"], env=self.env, capture_output=True, text=True,
                                check=True).stdout.split()
        self.pilots = [90000001 + i for i in range(count)]
        chars = [{"character_id": p, "name": f"Bench Pilot {i + 1}", "account": "Account 1", "main": i == 0,
                  "role": "", "scopes": scopes, "goals": [], "owner_hash": f"owner{i}",
                  "access_token": "bench-access-" + "a" * 1000, "refresh_token": "bench-refresh",
                  "expires_at": time.time() + 30 * 24 * 3600, "needs_relogin": False}
                 for i, p in enumerate(self.pilots)]
        json.dump({"characters": chars}, open(f"{self.home}/data/characters.json", "w"))
        subprocess.run([binary, "set", "Bench Pilot 1", "--role", "bench"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL)
        self.screens = [line.split("\t")[0] for line in
                        subprocess.run([binary, "screens"], env=self.env, capture_output=True, text=True,
                                       check=True).stdout.splitlines() if line.strip()]
        self.out = open(f"{self.home}/serve.out", "w+")
        self.proc = subprocess.Popen([binary, "serve"], env=self.env, stdout=self.out, stderr=subprocess.STDOUT)
        for _ in range(200):
            try:
                self.get("/health", "")
                break
            except OSError:
                time.sleep(0.05)
        self.cookie = None
        for _ in range(100):
            m = re.search(r"\?k=([0-9a-f]+)", open(f"{self.home}/serve.out").read())
            if m:
                self.cookie = f"kestrin_token={m.group(1)}"
                break
            time.sleep(0.05)
        if self.cookie is None:
            sys.exit("no token in the serve output:\n" + open(f"{self.home}/serve.out").read())

    def get(self, path, cookie, timeout=120):
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", headers={"Cookie": cookie})
        with opener.open(req, timeout=timeout) as r:
            return r.status, r.read().decode("utf-8", "replace")

    def status(self, name):
        with open(f"/proc/{self.proc.pid}/status") as f:
            for line in f:
                if line.startswith(name + ":"):
                    return int(line.split()[1]) / 1024
        return float("nan")

    def reset_peak(self):
        # Writing 5 to clear_refs sets VmHWM back to the present resident size.
        with open(f"/proc/{self.proc.pid}/clear_refs", "w") as f:
            f.write("5")

    def answers(self):
        try:
            return self.proc.poll() is None and self.get("/health", self.cookie)[0] == 200
        except OSError:
            return False

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait()
        shutil.rmtree(self.home, ignore_errors=True)

def overview_run():
    server = Server(1, ("esi", "fuzzwork"))
    try:
        pilot, cookie = server.pilots[0], server.cookie
        time.sleep(1)
        start = server.status("VmRSS")
        # The floor: the same overview, every answer `{}`.
        server.get(f"/character/{pilot}?refresh=1", cookie)
        floor = server.status("VmHWM")
        mode["bomb"] = "objects"
        page = ""
        started = time.monotonic()
        for _ in range(overviews):
            _, page = server.get(f"/character/{pilot}?refresh=1", cookie)
        took = time.monotonic() - started
        peak = server.status("VmHWM")
        after = server.status("VmRSS")
        mode["bomb"] = None
        answered = False
        if server.answers():
            try:
                answered = server.get(f"/character/{pilot}?refresh=1", cookie)[0] == 200
            except OSError:
                answered = False
        refused = len(re.findall(r"too many values", page))
        print(f"bomb: {len(bombs['objects'])} bytes of gzip, {len(texts['objects'])} bytes of JSON; {overviews}"
              f" overview(s) in {took:.1f} s; {refused} reads refused for their size", file=sys.stderr)
        print(f"figure bomb_overview_start_rss {start:.1f} MiB")
        print(f"figure bomb_overview_floor_peak_rss {floor:.1f} MiB")
        print(f"figure bomb_overview_peak_rss {peak:.1f} MiB")
        print(f"figure bomb_overview_peak_vs_floor {peak / floor:.2f} x")
        print(f"figure bomb_overview_rss_after {after:.1f} MiB")
        print(f"figure bomb_overview_server_answers_after {1 if answered else 0} bool")
    finally:
        mode["bomb"] = None
        server.close()

def walk(server, label):
    """`clients` clients at once, each over every screen and overview `rounds` times."""
    paths = server.screens + [f"/character/{p}?refresh=1" for p in server.pilots]
    tally = {"answered": 0, "not_ok": 0, "unanswered": 0, "slowest": 0.0, "slowest_path": "", "too_many": 0,
             "unread": 0}
    lock = threading.Lock()
    def client(n):
        order = paths[n % len(paths):] + paths[:n % len(paths)]  # each starts elsewhere
        for _ in range(rounds):
            for path in order:
                started = time.monotonic()
                page = ""
                try:
                    status, page = server.get(path, server.cookie)
                    key = "answered" if status == 200 else "not_ok"
                except Exception as e:  # an HTTP error status is an answer; anything else is not
                    key = "not_ok" if isinstance(e, urllib.error.HTTPError) else "unanswered"
                took = time.monotonic() - started
                with lock:
                    tally[key] += 1
                    if took > tally["slowest"]:
                        tally["slowest"], tally["slowest_path"] = took, path
                    tally["too_many"] += page.count("too many values")
                    tally["unread"] += page.count("left unread")
    started = time.monotonic()
    threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    print(f"{label}: {tally['answered']} pages answered 200, {tally['not_ok']} otherwise, {tally['unanswered']}"
          f" unanswered in {time.monotonic() - started:.1f} s (slowest {tally['slowest']:.1f} s, {tally['slowest_path']}); reads refused:"
          f" {tally['too_many']} for their values, {tally['unread']} for the answers read at once", file=sys.stderr)
    return tally

def screens_run():
    server = Server(npilots, ("esi", "fuzzwork", "r2z2", "zkb_api", "zkb_site", "evescout", "wiki"))
    try:
        time.sleep(1)
        start = server.status("VmRSS")
        floor_tally = walk(server, "floor")
        floor = server.status("VmHWM")
        time.sleep(idle)
        floor_after = server.status("VmRSS")
        peaks, unanswered, not_ok, requests = {}, 0, 0, 0
        for kind in texts:
            server.reset_peak()
            mode["bomb"] = kind
            tally = walk(server, kind)
            mode["bomb"] = None
            peaks[kind] = server.status("VmHWM")
            unanswered += tally["unanswered"]
            not_ok += tally["not_ok"]
            requests += sum(tally[k] for k in ("answered", "not_ok", "unanswered"))
        time.sleep(idle)
        after = server.status("VmRSS")
        alive = server.answers()
        peak = max(peaks.values())
        print(f"figure bomb_screens_start_rss {start:.1f} MiB")
        print(f"figure bomb_screens_floor_peak_rss {floor:.1f} MiB")
        print(f"figure bomb_screens_floor_rss_after {floor_after:.1f} MiB")
        for kind, value in peaks.items():
            print(f"figure bomb_screens_peak_rss_{kind} {value:.1f} MiB")
        print(f"figure bomb_screens_peak_rss {peak:.1f} MiB")
        print(f"figure bomb_screens_peak_vs_floor {peak / floor:.2f} x")
        print(f"figure bomb_screens_rss_after {after:.1f} MiB")
        print(f"figure bomb_screens_rss_after_vs_floor {after / floor_after:.2f} x")
        print(f"figure bomb_screens_requests {requests} requests")
        print(f"figure bomb_screens_unanswered {unanswered} requests")
        print(f"figure bomb_screens_not_ok {not_ok + floor_tally['not_ok']} requests")
        print(f"figure bomb_screens_server_answers_after {1 if alive else 0} bool")
    finally:
        mode["bomb"] = None
        server.close()

try:
    if "overview" in runs:
        overview_run()
    if "screens" in runs:
        screens_run()
finally:
    fake.shutdown()
PY
