#!/usr/bin/env bash
# The dashboard's liveness probe under load. Starts the real dashboard (own data folder, free
# port, offline), then reports:
#   - the time from process start to the first 200 from GET /status;
#   - the resident memory once idle;
#   - GET /status latency (p50, p99) at about 500 requests/s for 10 s while another request
#     holds a request thread for those 10 s (a POST whose body trickles in at 1 KiB/s).
# Targets: p99 <= 2 ms, idle RSS <= 20 MB.
# Needs wrk, curl and python3. Uses TARVIX_BUILD_DIR (absolute) to find the binary.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${TARVIX_BUILD_DIR:-$PWD/build}
binary="$build_dir/tarvix"
[[ -x $binary ]] || { echo "tarvix binary not found at $binary" >&2; exit 1; }
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

work=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
dashboard_pid=""
holder_pid=""
cleanup() {
  [[ -n $holder_pid ]] && kill "$holder_pid" 2>/dev/null || true
  [[ -n $dashboard_pid ]] && kill "$dashboard_pid" 2>/dev/null && wait "$dashboard_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Start and time the first answer of /status (polled every 2 ms over a raw socket).
read -r dashboard_pid startup_ms < <(python3 - "$binary" "$work" "$port" <<'EOF'
import os, socket, subprocess, sys, time
binary, work, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, TARVIX_DATA_DIR=work, TARVIX_PORT=str(port),
           TARVIX_DB_PATH=os.path.join(work, "monitor_bug.db"),
           TARVIX_INTERNET_PROBE_ADDRESS="127.0.0.1:1",
           TARVIX_TELEGRAM_BOT_API_BASE="http://127.0.0.1:1")
log = open(os.path.join(work, "dashboard.log"), "wb")
start = time.monotonic()
process = subprocess.Popen([binary, "--dashboard"], env=env, stdout=log, stderr=log,
                           start_new_session=True)
request = f"GET /status HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n\r\n".encode()
while time.monotonic() - start < 15:
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.sendall(request)
            if s.recv(64).startswith(b"HTTP/1.1 200"):
                print(process.pid, f"{(time.monotonic() - start) * 1000:.1f}")
                sys.exit(0)
    except OSError:
        pass
    time.sleep(0.002)
process.kill()
sys.exit("the dashboard did not answer /status within 15 s")
EOF
)

sleep 2
rss_kb=$(awk '/^VmRSS:/ {print $2}' "/proc/$dashboard_pid/status")
anon_kb=$(awk '/^RssAnon:/ {print $2}' "/proc/$dashboard_pid/status")
pss_kb=$(awk '/^Pss:/ {print $2}' "/proc/$dashboard_pid/smaps_rollup")
threads=$(ls "/proc/$dashboard_pid/task" | wc -l)

# One request thread held for 10 s by a slow upload.
head -c 12288 /dev/zero |
  curl -s -o /dev/null --limit-rate 1K -X POST --data-binary @- \
    -H "Content-Type: application/octet-stream" "http://127.0.0.1:$port/monitor/nada" &
holder_pid=$!
sleep 0.3

# Four connections, each pausing 7 ms between requests: about 500 requests/s in all.
cat > "$work/pace.lua" <<'EOF'
function delay() return 7 end
EOF
wrk_out=$(wrk -t2 -c4 -d10s --latency -s "$work/pace.lua" "http://127.0.0.1:$port/status")
holder_alive=no
kill -0 "$holder_pid" 2>/dev/null && holder_alive=yes

percentile() { awk -v p="$1" '$1 == p {print $2}' <<<"$wrk_out"; }
rate=$(awk '/^Requests\/sec:/ {print $2}' <<<"$wrk_out")
errors=$(grep -E "Non-2xx|Socket errors" <<<"$wrk_out" || true)

echo "start to first /status:   ${startup_ms} ms"
mb() { echo "$(($1 / 1024)).$((($1 % 1024) * 10 / 1024)) MB"; }
echo "idle RSS:                 $(mb "$rss_kb") (target <= 20 MB; private anonymous $(mb "$anon_kb"), PSS $(mb "$pss_kb"), ${threads} threads)"
echo "/status load:             ${rate} requests/s for 10 s, one request held throughout (still held at the end: ${holder_alive})"
echo "/status latency p50:      $(percentile 50%)"
echo "/status latency p99:      $(percentile 99%) (target <= 2 ms)"
[[ -n $errors ]] && echo "wrk reported: $errors"
exit 0
