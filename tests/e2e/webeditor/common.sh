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

# run_session [SHOW...]: runs this check again as its session (the script with --session) under an Xvfb of its
# own, then prints what velmora-host wrote there (if it ran) and whatever each SHOW command prints, and fails if the
# session failed.
run_session() {
  local status=0 show
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --session || status=$?
  if [ -f host.out ]; then echo "--- velmora-host output"; cat host.out; fi
  if [ -s host.err ]; then echo "--- stderr"; cat host.err; fi
  for show in "$@"; do "$show"; done
  [ "$status" -eq 0 ] || fail "the session failed ($status)"
}

# use_private_network [ARG...]: called first by a check's outer run. Where the system allows it, runs the check
# again in a network namespace of its own, its loopback interface up: port 3000 is then the check's alone, and no
# other program on the machine (a developer's web server, another check's editor) listens there or sends requests.
use_private_network() {
  [ "${1:-}" != "--session" ] || return 0
  if [ -z "${VELMORA_PRIVATE_NETWORK:-}" ] && unshare --net true 2>/dev/null; then
    exec unshare --net env VELMORA_PRIVATE_NETWORK=1 bash "$self" "$@"
  fi
  [ -n "${VELMORA_PRIVATE_NETWORK:-}" ] || return 0
  # A new namespace's loopback interface starts down.
  python3 - <<'PY' || fail "cannot bring up the private loopback interface"
import fcntl, socket, struct
SIOCGIFFLAGS, SIOCSIFFLAGS, IFF_UP = 0x8913, 0x8914, 0x1
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
flags = struct.unpack("16sh", fcntl.ioctl(s, SIOCGIFFLAGS, struct.pack("16sh", b"lo", 0)))[1]
fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sh", b"lo", flags | IFF_UP))
PY
  echo "in a network namespace of its own"
}

# wait_for PATTERN FILE SECONDS: waits until FILE has a line matching PATTERN.
wait_for() {
  local deadline=$((SECONDS + $3))
  until grep -q -- "$1" "$2" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# lines PATTERN: how many lines of the host's output (host.out) match PATTERN.
lines() { grep -c -- "$1" host.out || true; }
# more_than PATTERN N: more than N lines of host.out match PATTERN.
more_than() { [ "$(lines "$1")" -gt "$2" ]; }

# gone_within PID SECONDS: waits for PID to end and prints how many milliseconds that took.
gone_within() {
  local start limit_ms=$(($2 * 1000))
  start="$(date +%s%N)"
  while kill -0 "$1" 2>/dev/null; do
    [ $((($(date +%s%N) - start) / 1000000)) -lt "$limit_ms" ] || return 1
    sleep 0.02
  done
  echo $((($(date +%s%N) - start) / 1000000))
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

# ---- For the checks that watch the editor's states (the helper-death checks) ----
fill_colour="#16161E"
page_colour="#FFFFFF"

# now_ms: a monotonic-enough clock in milliseconds, for reporting how long things took.
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds; fails (status 1) after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# shows COLOUR X Y: the screen pixel at X,Y has COLOUR (the editor's bottom row is page white, or the fill).
shows() { [ "$(pixel "$2" "$3")" = "$1" ]; }

# note_shown X Y: the editor whose top left is X,Y shows its fill with a line of text across its middle.
note_shown() {
  local band
  band="$(import -window root -crop "600x30+$1+$(($2 + 285))" -depth 8 txt:- 2>/dev/null \
          | sed -n 's/.*\(#[0-9A-F]\{6\}\).*/\1/p' | sort -u)"
  grep -qx "$fill_colour" <<<"$band" && [ "$(wc -l <<<"$band")" -gt 2 ]
}

# descendants PID: every process below PID.
descendants() {
  local child
  for child in $(pgrep -P "$1" || true); do
    echo "$child"
    descendants "$child"
  done
}

# ended PID...: none of these processes exists any more (reaped, not left as zombies).
ended() {
  local pid
  for pid in "$@"; do
    [ ! -e "/proc/$pid" ] || return 1
  done
}

# selected_line_at X Y: the line of text at X,Y, selected with a triple click and read from the selection.
selected_line_at() {
  xdotool mousemove "$1" "$2" click --repeat 3 --delay 80 1
  sleep 0.3
  xclip -o -selection primary 2>/dev/null || true
}

# page_ready X Y: the built-in page at X,Y is laid out (its heading reads Velmora), not only painted white.
page_ready() { selected_line_at $(($1 + 40)) $(($2 + 40)) | grep -qE "^Velmora[[:space:]]*$"; }

# start_window_manager: starts openbox and waits until it manages the screen (JUCE needs a window manager's
# atoms); sets wm to its process id.
start_window_manager() {
  openbox >/dev/null 2>&1 &
  wm=$!
  wait_until 60 python3 "$here/x11.py" wm-running || fail "openbox did not start"
}

# editor_origin: the screen position "X Y" of the editor in the last answer of velmora-host to `where` (its native
# window's position, asked of X, plus the editor's offset in it; JUCE's own idea of it lags behind a window
# manager that has just placed the window).
editor_origin() {
  local window dx dy wx wy
  read -r window dx dy < <(sed -n 's/^editor at .* window \(0x[0-9a-f]*\) offset \([0-9-]*\),\([0-9-]*\)$/\1 \2 \3/p' \
                             host.out | tail -1)
  [ -n "${window:-}" ] || return 1
  read -r wx wy < <(python3 "$here/x11.py" origin "$window") || return 1
  echo "$((wx + dx)) $((wy + dy))"
}

# ---- The helper-death checks' shared steps (velmora-host's and Steinberg's editor host's). The check sets
# patience (seconds to wait for any one state), keeps the editor's top left in x and y, and defines
#   showing COLOUR                 the editor's bottom row has COLOUR (the editor at x,y, or wherever it is now)
#   after_death HELPER KILLED_AT KIDS...   its host outlives the killed helper and goes on working

# wait_page: waits until the editor shows its page, laid out, then drops the heading's selection (which
# page_ready made) with a click on the page's empty lower part.
wait_page() {
  wait_until "$patience" showing "$page_colour" \
    || fail "no page appeared in the editor at $x,$y (still $(pixel $((x + 300)) $((y + 590))))"
  wait_until "$patience" page_ready "$x" "$y" || fail "the page never laid out its heading"
  xdotool mousemove $((x + 300)) $((y + 560)) click 1
}

# first_helper_of PID: waits for a velmora-webview helper of PID and prints it. It asks again without a pause:
# the checks stop the helper as soon as it exists, long before it can have loaded a page.
first_helper_of() {
  local deadline=$((SECONDS + patience)) found
  until found="$(pgrep -P "$1" -x velmora-webview)"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
  done
  echo "$found"
}

# kill_helper HELPER: SIGKILL to the helper; sets kids (the processes it had started) and killed_at.
kill_helper() {
  kids="$(descendants "$1" | tr '\n' ' ')"
  kill -KILL "$1"
  killed_at="$(now_ms)"
}

# kill_and_watch HELPER: kills the helper, waits for the editor's fill and its line of text, then runs the
# check's after_death.
kill_and_watch() {
  kill_helper "$1"
  wait_until "$patience" showing "$fill_colour" \
    || fail "the editor did not fall back to its fill (shows $(pixel $((x + 300)) $((y + 590))))"
  echo "  fill shown $(( $(now_ms) - killed_at )) ms after the kill"
  wait_until "$patience" note_shown "$x" "$y" || fail "the editor shows no line about its page"
  # shellcheck disable=SC2086
  after_death "$1" "$killed_at" $kids
}

# helper_reaped HELPER KILLED_AT KIDS...: waits until the killed helper is reaped (sets reaped_ms, the time since
# the kill) and none of the processes it had started is left.
helper_reaped() {
  local helper="$1" killed_at="$2"
  shift 2
  wait_until "$patience" ended "$helper" || fail "the dead helper $helper was not reaped"
  reaped_ms=$(( $(now_ms) - killed_at ))
  wait_until "$patience" ended "$@" \
    || fail "processes of the dead helper outlived it: $(ps -o pid=,comm= -p "$*" | tr '\n' ' ')"
}
