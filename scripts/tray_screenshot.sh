#!/usr/bin/env bash
# Shows the tray icon on a virtual desktop and takes three screenshots: the icon unhealthy, the
# icon healthy, and its open menu. Xvfb is the display, trayer the tray host (the indicator falls
# back to the XEmbed tray there), dbus-launch the session bus; a small stand-in answers /status so
# that the health can be switched. Usage: scripts/tray_screenshot.sh [output folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mkdir -p "${1:-$root/test-artifacts/tray}" && cd "${1:-$root/test-artifacts/tray}" && pwd)"
binary="${TARVIX_BINARY:-$root/build/tarvix}"
work="$(mktemp -d)"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [[ -n "${DBUS_SESSION_BUS_PID:-}" ]] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

display=":$((90 + RANDOM % 9))"
Xvfb "$display" -screen 0 480x320x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY="$display"
for _ in $(seq 50); do xsetroot -solid '#5b6b7a' 2>/dev/null && break; sleep 0.1; done
eval "$(dbus-launch --sh-syntax)"
trayer --edge top --align right --widthtype request --height 32 --transparent false \
  --tint 0x202020 --SetDockType true >/dev/null 2>&1 &
pids+=($!)
sleep 1

# The stand-in dashboard: /status answers the JSON in status.json; POSTs answer 204.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
echo '{"running": false, "monitor_connected": false, "monitor_error": ""}' > "$work/status.json"
python3 - "$port" "$work/status.json" <<'PY' &
import http.server, sys
port, status_file = int(sys.argv[1]), sys.argv[2]
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = open(status_file, "rb").read()
        self.send_response(200); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body))); self.end_headers(); self.wfile.write(body)
    def do_POST(self):
        self.send_response(204); self.end_headers()
    def log_message(self, *args): pass
http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()
PY
pids+=($!)
sleep 0.5

mkdir -p "$work/data" "$work/bin"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/xdg-open" && chmod +x "$work/bin/xdg-open"
PATH="$work/bin:$PATH" TARVIX_DATA_DIR="$work/data" TARVIX_PORT="$port" TARVIX_SKIP_STARTUP=1 \
  XDG_CACHE_HOME="$work/cache" "$binary" --tray >"$work/tray.log" 2>&1 &
pids+=($!)
sleep 3
import -window root "$out/tray-unhealthy.png"

echo '{"running": true, "monitor_connected": true, "monitor_error": ""}' > "$work/status.json"
sleep 6  # the health thread looks every 5 s
import -window root "$out/tray-healthy.png"

click() {  # x y (negative x counts from the right edge)
  python3 - "$1" "$2" <<'PY'
import ctypes, ctypes.util, sys, time
x11 = ctypes.CDLL(ctypes.util.find_library("X11")); xtst = ctypes.CDLL(ctypes.util.find_library("Xtst"))
x11.XOpenDisplay.restype = ctypes.c_void_p
display = ctypes.c_void_p(x11.XOpenDisplay(None))
x, y = int(sys.argv[1]), int(sys.argv[2])
if x < 0: x += x11.XDisplayWidth(display, 0)
xtst.XTestFakeMotionEvent(display, 0, x, y, 0)
xtst.XTestFakeButtonEvent(display, 1, True, 0); xtst.XTestFakeButtonEvent(display, 1, False, 0)
x11.XFlush(display); time.sleep(0.2); x11.XCloseDisplay(display)
PY
}

# The icon is the rightmost slot of the tray at the top right; a click opens its menu.
click -16 16
sleep 1.5
import -window root "$out/tray-menu.png"

# "Sair" is the menu's last entry: the tray posts /sistema/sair and ends.
click -140 203
for _ in $(seq 50); do kill -0 "${pids[-1]}" 2>/dev/null || break; sleep 0.1; done
if kill -0 "${pids[-1]}" 2>/dev/null; then echo "the tray did not end on Sair" >&2; exit 1; fi
echo "$out"
