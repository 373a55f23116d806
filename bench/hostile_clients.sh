#!/usr/bin/env bash
# A running `kestrin serve` under hostile clients, one load after the other, while a
# well-behaved client asks for /health and a page (the dashboard's home screen with its
# session cookie). The loads:
#   slow       200 clients sending their request head one byte a second
#   idle       500 keep-alive connections left idle after one answer
#   headers    20 clients sending 1 MB request heads
#   bodies     10 clients posting 10 MB bodies
#   concurrent 1,000 connections opened at once, each asking for /health
# Prints `figure` lines per load: the good client's /health and page times (p50, p99), how many
# of its requests were answered, what the hostile clients got, the share of one core the
# server's front thread (accepting and gathering requests) used during the load, and the
# server's resident memory (current and peak) after the load.
#
#   bash bench/hostile_clients.sh [kestrin binary] [seconds per load] [loads]
# loads: a comma-separated choice of slow,idle,headers,bodies,concurrent (all by default).
# To tell the server's own limits from a busy machine, the server and the hostile clients can
# be kept on separate cores (lists as taskset takes them), and the hostile clients niced:
#   KESTRIN_HOSTILE_SERVER_CPUS=0-3 KESTRIN_HOSTILE_LOAD_CPUS=8-11 KESTRIN_HOSTILE_LOAD_NICE=19
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-build/kestrin}"
seconds="${2:-8}"
loads="${3:-slow,idle,headers,bodies,concurrent}"
[ -x "$bin" ] || { echo "no $bin: build first (bash scripts/build.sh)" >&2; exit 1; }
exec python3 - "$bin" "$seconds" "$loads" <<'PY'
import multiprocessing, os, re, resource, selectors, shutil, socket, subprocess, sys, tempfile, threading, time

binary, seconds, loads = sys.argv[1], float(sys.argv[2]), sys.argv[3].split(",")


def cpu_list(text):
    cpus = set()
    for part in filter(None, text.split(",")):
        first, _, last = part.partition("-")
        cpus.update(range(int(first), int(last or first) + 1))
    return cpus


server_cpus = cpu_list(os.environ.get("KESTRIN_HOSTILE_SERVER_CPUS", ""))
load_cpus = cpu_list(os.environ.get("KESTRIN_HOSTILE_LOAD_CPUS", ""))
load_nice = int(os.environ.get("KESTRIN_HOSTILE_LOAD_NICE", "0"))
home = tempfile.mkdtemp(prefix="kestrin-hostile-")
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
names = "esi sso sde fuzzwork r2z2 zkb_api zkb_site evescout wiki update images".split()
env = dict(os.environ, VARNHOLT_HOME=home, VARNHOLT_PORT=str(port),
           VARNHOLT_ENDPOINTS=",".join(f"{n}=http://127.0.0.1:9" for n in names))
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 8192), hard))
server = subprocess.Popen([binary, "serve"], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                          preexec_fn=(lambda: os.sched_setaffinity(0, server_cpus)) if server_cpus else None)
HOST = f"127.0.0.1:{port}"


def figure(name, value, unit):
    print(f"figure hostile_{name} {value} {unit}", flush=True)


def memory_kib():
    fields = {}
    with open(f"/proc/{server.pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(rest.split()[0])
    return fields.get("VmRSS", 0), fields.get("VmHWM", 0)


def front_thread_secs():
    """CPU seconds of the server's main thread, which runs the front (accept and reads)."""
    with open(f"/proc/{server.pid}/task/{server.pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def request(head, timeout=30.0):
    """One request on a fresh connection: (seconds, status line, whole answer)."""
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(head.encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return time.monotonic() - started, data.split(b"\r\n", 1)[0].decode(errors="replace"), data


# The session: the address printed at the start holds the token; one redirect sets the cookie.
line = ""
for _ in range(2):
    line = server.stdout.readline()
m = re.search(r"\?k=([0-9a-f]{64})", line)
if not m:
    print("no session address from kestrin serve", file=sys.stderr)
    server.kill()
    sys.exit(1)
token = m.group(1)
for _ in range(100):
    try:
        request(f"GET /health HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n", 1.0)
        break
    except OSError:
        time.sleep(0.1)
_, status, answer = request(f"GET /?k={token} HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n")
cookie = re.search(rb"Set-Cookie: (kestrin_token=[0-9a-f]+)", answer, re.I)
cookie = cookie.group(1).decode() if cookie else f"kestrin_token={token}"
HEALTH = f"GET /health HTTP/1.1\r\nHost: {HOST}\r\nConnection: close\r\n\r\n"
PAGE = f"GET / HTTP/1.1\r\nHost: {HOST}\r\nCookie: {cookie}\r\nConnection: close\r\n\r\n"


def good_client(stop, out):
    """Alternates /health and the page until told to stop."""
    while not stop.is_set():
        for kind, head in (("health", HEALTH), ("page", PAGE)):
            try:
                t, status, _ = request(head, 10.0)
                out[kind].append((t * 1000, " 200 " in status))
            except OSError:
                out[kind].append((10000.0, False))
        time.sleep(0.02)


def quantile(times, q):
    times = sorted(times)
    return times[min(len(times) - 1, int(len(times) * q))] if times else float("nan")


def hostile_process(load, stop, queue):
    if load_cpus:
        os.sched_setaffinity(0, load_cpus)
    if load_nice:
        os.nice(load_nice)
    results = {}
    load(stop, results)
    queue.put(results)


def run_load(name, load):
    """The load runs in a process of its own, so the good client's times are not its own
    interpreter waiting on the load's threads."""
    stop = multiprocessing.Event()
    queue = multiprocessing.Queue()
    good_stop = threading.Event()
    out = {"health": [], "page": []}
    hostile = multiprocessing.Process(target=hostile_process, args=(load, stop, queue))
    good = threading.Thread(target=good_client, args=(good_stop, out))
    hostile.start()
    time.sleep(0.5)  # let the load build up first
    front_before, wall_before = front_thread_secs(), time.monotonic()
    good.start()
    time.sleep(seconds)
    good_stop.set()
    good.join()
    front_share = (front_thread_secs() - front_before) / (time.monotonic() - wall_before)
    stop.set()
    results = queue.get()
    hostile.join()
    for kind in ("health", "page"):
        times = [t for t, _ in out[kind]]
        ok = sum(1 for _, good_answer in out[kind] if good_answer)
        figure(f"{name}_{kind}_p50", f"{quantile(times, 0.5):.2f}", "ms")
        figure(f"{name}_{kind}_p99", f"{quantile(times, 0.99):.2f}", "ms")
        figure(f"{name}_{kind}_ok", f"{ok}/{len(times)}", "answers")
    for key, value in results.items():
        figure(f"{name}_{key}", value[0], value[1])
    figure(f"{name}_front_thread_cpu", f"{front_share * 100:.0f}", "%")
    rss, peak = memory_kib()
    figure(f"{name}_server_rss", rss // 1024, "MiB")
    figure(f"{name}_server_peak_rss", peak // 1024, "MiB")


def slow_clients(stop, results, count=200):
    """Each client sends its head one byte a second; a client the server cut off comes back."""
    head = HEALTH.encode()
    cut = 0

    def connect():
        s = socket.create_connection(("127.0.0.1", port))
        s.setblocking(False)
        return [s, 0]

    clients = [connect() for _ in range(count)]
    while not stop.is_set():
        for c in clients:
            try:
                c[0].send(head[c[1] % len(head):c[1] % len(head) + 1])
                c[1] += 1
            except OSError:
                cut += 1
                c[0].close()
                c[:] = connect()
        stop.wait(1.0)
    held = sum(1 for c in clients if c[1] > 0)
    for c in clients:
        c[0].close()
    results["held"] = (held, "connections")
    results["cut_off"] = (cut, "connections")


def idle_keep_alive(stop, results, count=500):
    """Connections that had one answer and then say nothing more."""
    socks, answered = [], 0
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        s.sendall(f"GET /health HTTP/1.1\r\nHost: {HOST}\r\n\r\n".encode())
        if s.recv(65536).startswith(b"HTTP/1.1 200"):
            answered += 1
        socks.append(s)
    stop.wait()
    closed = 0
    for s in socks:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                closed += 1
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
        s.close()
    results["answered"] = (answered, "connections")
    results["closed_by_server"] = (closed, "connections")


def flood(stop, results, make_head, count, label):
    """Clients that send a huge request over and over; what the server answered each time."""
    answers = {}
    lock = threading.Lock()

    def one():
        while not stop.is_set():
            status = "reset"
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                    try:
                        s.sendall(make_head())
                    except OSError:
                        pass
                    data = s.recv(65536)
                    status = data.split(b"\r\n", 1)[0].decode(errors="replace") or "closed"
            except OSError:
                pass
            with lock:
                answers[status] = answers.get(status, 0) + 1

    threads = [threading.Thread(target=one) for _ in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for status, n in sorted(answers.items()):
        code = status.split(" ")[1] if status.startswith("HTTP/") else status
        results[f"{label}_{code}"] = (n, "requests")


BIG_HEADER = f"GET /health HTTP/1.1\r\nHost: {HOST}\r\nX-Filler: {'a' * (1 << 20)}\r\n\r\n".encode()
BIG_BODY = (f"POST /hotkey HTTP/1.1\r\nHost: {HOST}\r\nOrigin: http://{HOST}\r\nCookie: {cookie}\r\n"
            f"Content-Type: application/json\r\nContent-Length: {10 << 20}\r\n\r\n").encode() + b"a" * (10 << 20)


def big_headers(stop, results):
    flood(stop, results, lambda: BIG_HEADER, 20, "answer")


def big_bodies(stop, results):
    flood(stop, results, lambda: BIG_BODY, 10, "answer")


def concurrent(stop, results, count=1000):
    """Opens all connections, sends every request, then reads every answer; again until stopped."""
    rounds = answered = failed = 0
    while not stop.is_set():
        sel = selectors.DefaultSelector()
        socks = []
        for _ in range(count):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
            except OSError:
                failed += 1
                continue
            socks.append(s)
        for s in socks:
            s.sendall(HEALTH.encode())
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ, b"")
        pending = len(socks)
        deadline = time.monotonic() + 20
        while pending and time.monotonic() < deadline:
            for key, _ in sel.select(timeout=1):
                try:
                    chunk = key.fileobj.recv(65536)
                except OSError:
                    chunk = b""
                if chunk:
                    sel.modify(key.fileobj, selectors.EVENT_READ, key.data + chunk)
                    continue
                if key.data.startswith(b"HTTP/1.1 200"):
                    answered += 1
                else:
                    failed += 1
                sel.unregister(key.fileobj)
                key.fileobj.close()
                pending -= 1
        failed += pending
        for key in list(sel.get_map().values()):
            key.fileobj.close()
        sel.close()
        rounds += 1
    results["rounds"] = (rounds, "rounds")
    results["answered"] = (answered, "requests")
    results["failed"] = (failed, "requests")


try:
    rss, peak = memory_kib()
    figure("start_server_rss", rss // 1024, "MiB")
    for name, load in (("slow", slow_clients), ("idle", idle_keep_alive), ("headers", big_headers),
                       ("bodies", big_bodies), ("concurrent", concurrent)):
        if name in loads:
            run_load(name, load)
    time.sleep(6)  # the idle connections are gone, the workers rest
    rss, peak = memory_kib()
    figure("end_server_rss", rss // 1024, "MiB")
finally:
    server.terminate()
    server.wait()
    shutil.rmtree(home, ignore_errors=True)
PY
