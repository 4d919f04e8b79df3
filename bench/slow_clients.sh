#!/usr/bin/env bash
# The liveness probe behind slow clients. Starts the real dashboard (own data folder, free port,
# offline), opens 100 connections that send a request head one header line every 2 s, and for
# 15 s probes GET /status four times a second on fresh connections. Reports:
#   - /status latency (p50, p99, max) and how many probes got no answer within 2 s (the
#     launcher's patience; the tray's is 3 s);
#   - when the server closed the slow connections (the time allowed for a head is 5 s);
#   - the dashboard's CPU time over the run beside the wall time.
# Target: every probe answered, max < 2 s. Needs python3. Uses TARVIX_BUILD_DIR (absolute).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARVIX_BUILD_DIR:-$PWD/build}
binary="$build_dir/tarvix"
[[ -x $binary ]] || { echo "tarvix binary not found at $binary" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$binary" "$work" <<'PY'
import os, socket, subprocess, sys, threading, time

binary, work = sys.argv[1], sys.argv[2]
probe_socket = socket.socket()
probe_socket.bind(("127.0.0.1", 0))
port = probe_socket.getsockname()[1]
probe_socket.close()
env = dict(os.environ, TARVIX_DATA_DIR=work, TARVIX_PORT=str(port),
           TARVIX_DB_PATH=os.path.join(work, "monitor_bug.db"),
           TARVIX_INTERNET_PROBE_ADDRESS="127.0.0.1:1",
           TARVIX_TELEGRAM_BOT_API_BASE="http://127.0.0.1:1", TARVIX_SKIP_STARTUP="1",
           TARVIX_DEMO_MODE="1")
log = open(os.path.join(work, "dashboard.log"), "wb")
process = subprocess.Popen([binary, "--dashboard"], env=env, stdout=log, stderr=log)
request = f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()

def probe(timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.settimeout(timeout)
            s.sendall(request)
            answer = s.recv(64)
            if answer.startswith(b"HTTP/1.1 200"):
                return time.monotonic() - start
    except OSError:
        pass
    return None

deadline = time.monotonic() + 15
while probe(0.5) is None:
    if time.monotonic() > deadline or process.poll() is not None:
        sys.exit("dashboard did not start")

def cpu_seconds():
    fields = open(f"/proc/{process.pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

SLOW = 100
opened = time.monotonic()
slow = []
for i in range(SLOW):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n".encode())
    slow.append(s)
closed_at = [None] * SLOW
stop = threading.Event()

def trickle():
    line = 0
    while not stop.is_set():
        for i, s in enumerate(slow):
            if closed_at[i] is not None:
                continue
            try:
                s.sendall(f"X-Lento-{line}: 1\r\n".encode())
            except OSError:
                closed_at[i] = time.monotonic() - opened
        line += 1
        stop.wait(2)

def watch():
    import select
    while not stop.is_set():
        live = [s for i, s in enumerate(slow) if closed_at[i] is None]
        if not live:
            return
        readable, _, _ = select.select(live, [], [], 0.2)
        for s in readable:
            i = slow.index(s)
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data or b"408" in data:
                closed_at[i] = time.monotonic() - opened

threads = [threading.Thread(target=trickle), threading.Thread(target=watch)]
for t in threads:
    t.start()
cpu_before, wall_before = cpu_seconds(), time.monotonic()
latencies, failures = [], 0
while time.monotonic() - opened < 15:
    latency = probe(2.0)
    if latency is None:
        failures += 1
    else:
        latencies.append(latency)
    time.sleep(0.25)
cpu, wall = cpu_seconds() - cpu_before, time.monotonic() - wall_before
stop.set()
for t in threads:
    t.join()
process.terminate()
process.wait()

latencies.sort()
def pct(p):
    return latencies[min(len(latencies) - 1, int(p * len(latencies)))] * 1000 if latencies else float("nan")
closed = sorted(t for t in closed_at if t is not None)
print(f"/status behind {SLOW} slow clients: {len(latencies)} answered, {failures} without an answer within 2 s")
print(f"  latency p50 {pct(0.5):.2f} ms, p99 {pct(0.99):.2f} ms, max {(latencies[-1] * 1000 if latencies else float('nan')):.2f} ms")
if closed:
    print(f"  slow connections closed by the server: {len(closed)} of {SLOW}, after {closed[0]:.1f}-{closed[-1]:.1f} s")
else:
    print(f"  slow connections closed by the server: 0 of {SLOW}")
print(f"  dashboard CPU {cpu:.2f} s over {wall:.1f} s wall")
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
