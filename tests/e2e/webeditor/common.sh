# Shared by the web page editor's end-to-end checks (sourced). The registration passes VELMORA_HOST,
# VELMORA_BUNDLE and VELMORA_WORK_DIR; the checks run velmora-host's editor command under Xvfb with openbox.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"
[ -x "$VELMORA_HOST" ] || fail "$VELMORA_HOST is not built"
[ -x "$VELMORA_BUNDLE/Contents/x86_64-linux/velmora-webview" ] || fail "the bundle carries no velmora-webview helper"
for tool in xvfb-run openbox xdotool xclip import python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
done

# The session (the same script again, under Xvfb) works in the folder the outer run made.
if [ "${1:-}" != "--session" ]; then
  rm -rf "$VELMORA_WORK_DIR"
  mkdir -p "$VELMORA_WORK_DIR"
fi
cd "$VELMORA_WORK_DIR"

dev_port=3000

# The editor's development address must be free unless a check serves it itself.
port_in_use() {
  python3 - "$1" <<'PY'
import socket, sys
s = socket.socket()
s.settimeout(1)
sys.exit(0 if s.connect_ex(("127.0.0.1", int(sys.argv[1]))) == 0 else 1)
PY
}

# wait_for PATTERN FILE SECONDS: waits until FILE has a line matching PATTERN.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$1" "$2" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# helper_of PID: the velmora-webview process that PID started, if any.
helper_of() { pgrep -P "$1" -x velmora-webview || true; }

# listening_sockets PID...: the TCP/UDP sockets in listening state (or unconnected UDP) that these processes hold.
listening_sockets() {
  python3 - "$@" <<'PY'
import os, sys
listening = set()
for table, states in (("tcp", {"0A"}), ("tcp6", {"0A"}), ("udp", {"07"}), ("udp6", {"07"})):
    try:
        with open("/proc/net/" + table) as f:
            next(f)
            for line in f:
                fields = line.split()
                if fields[3] in states:
                    listening.add(fields[9])
    except FileNotFoundError:
        pass
for pid in sys.argv[1:]:
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
            if target.startswith("socket:[") and target[8:-1] in listening:
                print(pid, target)
    except FileNotFoundError:
        pass
PY
}

# pixel X Y: the colour of one screen pixel as #RRGGBB.
pixel() { import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null | sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p' | head -1; }
