# The web view helper (velmora-webview) killed with SIGKILL in Steinberg's editor host (../shared/tools/
# vst3-editorhost: not built on JUCE, installs no X error handler of its own) at every moment of an editor's
# life: before its page loads, while the page shows, during a drag on a slider, and while the editor closes. Each
# time the editor shows its fill and a line of text, the host is alive 3 s later, the helper is reaped with
# everything it started, and the host exits 0 when asked to close its window. This host can neither reopen an
# editor nor play audio (and its --secondWindow asks one plug-in instance for a second editor, which JUCE refuses);
# the velmora-host check covers those. Every step waits for what it needs to see, with generous deadlines.
source "$(dirname "$0")/../webeditor/common.sh"

editorhost="${VELMORA_EDITORHOST:-}"
[ -x "$editorhost" ] || fail "Steinberg's editor host is missing: $editorhost"
patience=60
alive_seconds=3

if [ "${1:-}" != "--session" ]; then
  start="$(now_ms)"
  run_session
  echo "editor host helper death check passed in $(( ($(now_ms) - start) / 1000 )) s"
  exit 0
fi

start_window_manager
hosts=()
cleanup() {
  local pid
  for pid in "${hosts[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT

# start_host [OPTION...]: starts the editor host on the bundle; sets host, and window to its top-level window.
start_host() {
  local run=$(( ${#hosts[@]} + 1 ))
  "$editorhost" "$@" "$VELMORA_BUNDLE" >"host$run.out" 2>"host$run.err" &
  host=$!
  hosts+=("$host")
  # The plug-in's own windows carry its process id; the host's top-level window is the one above them.
  editor_windows() { xdotool search --pid "$host" 2>/dev/null; }
  wait_until "$patience" editor_windows >/dev/null || fail "the editor host showed no editor"
}

# editor_origins: the screen position of each editor the host shows, "X Y" a line (the plug-in's own windows).
editor_origins() {
  local window
  for window in $(xdotool search --pid "$host" 2>/dev/null); do
    python3 "$here/x11.py" origin "$window"
  done | sort -u
}

# showing COLOUR: the bottom row of the editor at x,y has COLOUR.
showing() { shows "$1" $((x + 300)) $((y + 590)); }

# close_host: asks the host to close its window(s) and checks that it exits 0.
close_host() {
  local window status=0
  for window in $(xdotool search --name '^Editor$' 2>/dev/null); do
    python3 "$here/x11.py" close "$window" || true
  done
  wait "$host" || status=$?
  [ "$status" -eq 0 ] || fail "the editor host exited with $status when asked to close"
  echo "  closed; the host exited 0"
  hosts=("${hosts[@]/$host}")
}

# after_death HELPER KILLED_AT KIDS...: the host outlives the helper.
after_death() {
  helper_reaped "$@"
  echo "  helper $1 reaped $reaped_ms ms after the kill"
  sleep "$alive_seconds"
  kill -0 "$host" 2>/dev/null || fail "the editor host died after its helper was killed"
  # Still serving its windows: the X server answers for them, and the host repaints what it uncovers.
  xdotool search --name '^Editor$' >/dev/null || fail "the editor host's window is gone"
  echo "  $alive_seconds s later the host runs"
}

# open_with_page: starts the editor host and waits until its editor shows the page; sets x, y and helper.
open_with_page() {
  start_host
  read -r x y < <(editor_origins | head -1)
  wait_page
  helper="$(helper_of "$host")"
}

# ---- while the page shows
open_with_page
echo "while the page shows: helper $helper"
kill_and_watch "$helper"
close_host

# ---- before the page loads: stopped as soon as it exists, checked, killed
start_host
helper="$(first_helper_of "$host")" || fail "the editor host's editor started no helper"
kill -STOP "$helper"
read -r x y < <(editor_origins | head -1)
showing "$page_colour" && fail "the page loaded before its helper could be stopped"
echo "before the page loads: helper $helper stopped before any page"
kill_and_watch "$helper"
close_host

# ---- during a drag: the Dry slider's thumb is held and has moved (its part of the screen changed)
open_with_page
slider() { import -window root -crop "140x16+$x+$((y + 103))" -depth 8 txt:- 2>/dev/null | md5sum; }
before="$(slider)"
xdotool mousemove $((x + 75)) $((y + 111))
xdotool mousedown 1
dx=80
moved() { [ "$(slider)" != "$before" ]; }
deadline=$((SECONDS + patience))
until moved; do
  [ "$SECONDS" -lt "$deadline" ] || { xdotool mouseup 1; fail "the drag never moved the slider"; }
  dx=$(( dx < 130 ? dx + 5 : 80 ))
  xdotool mousemove $((x + dx)) $((y + 111))
  sleep 0.1
done
echo "during a drag: helper $helper"
kill_and_watch "$helper"
xdotool mouseup 1
close_host

# ---- while the editor closes: the helper is stopped, the close begins (the helper's window leaves the editor:
# the editor let go of its view and now waits for the helper to end), then the helper is killed; had the close
# given up waiting first, the plug-in killed the helper itself (the hung-helper case).
open_with_page
kids="$(descendants "$helper" | tr '\n' ' ')"
helper_windows() { xdotool search --pid "$helper" 2>/dev/null || true; }
closing() {
  local window
  for window in $(helper_windows); do
    [ "$(python3 "$here/x11.py" origin "$window" 2>/dev/null)" != "$x $y" ] || return 1
  done
}
closing && fail "the helper's window is not in the editor"
kill -STOP "$helper"
for window in $(xdotool search --name '^Editor$' 2>/dev/null); do python3 "$here/x11.py" close "$window" || true; done
wait_until "$patience" closing || fail "the editor host did not begin to close"
if kill -KILL "$helper" 2>/dev/null; then how="killed by the check"; else how="killed by the plug-in first"; fi
echo "while the editor closes: helper $helper $how"
# shellcheck disable=SC2086
wait_until "$patience" ended "$helper" $kids || fail "the helper or its processes outlived the closed editor"
close_host
