# The web page editor in the real plug-in with no development server: the built-in page loads, a drag on its Dry
# slider (real pointer events on the X window) moves the host parameter inside one gesture, a host change of
# SubMix shows in the page's value text, the helper runs without a network listener and ends with the editor.
# Every step waits for what it needs to see, with deadlines far beyond what an idle machine takes.
source "$(dirname "$0")/common.sh"

# The session closes the window once it has seen everything, well before the host's own end.
host_seconds=240
# The host changes SubMix this long after opening: normally after the drag, but the page shows the value either
# way (a page that loads later asks for it).
set_at=12
step_seconds=60
helper_end_seconds=15

use_private_network "$@"

if [ "${1:-}" != "--session" ]; then
  command -v xwininfo >/dev/null || fail "xwininfo is missing (x11-utils)"
  port_in_use "$dev_port" && fail "something listens on 127.0.0.1:$dev_port; this check needs it free"
  run_session
  echo "built-in page check passed"
  exit 0
fi

# JUCE's X11 code aborts on a bare X server: the window manager must be up before the host opens a window.
start_window_manager
trap 'kill "$wm" 2>/dev/null || true' EXIT

# editor_at PID FILE: waits for the editor of host PID (which reports to FILE) to show and prints its position on
# the screen. The position is read back from X once the window is viewable, large enough for the editor and no
# longer moving: the one the host reports when it opens the window may predate the window manager's placement,
# which a busy window manager makes late.
editor_at() {
  wait_for "^editor open at" "$2" "$step_seconds" || fail "the editor did not open"
  grep -q "^editor open at .* size 600x600$" "$2" || fail "the editor is not 600x600: $(grep '^editor open' "$2")"
  local deadline=$((SECONDS + step_seconds)) window="" now="" before="" w h
  until window="$(xdotool search --onlyvisible --pid "$1" --name . 2>/dev/null | head -1)" && [ -n "$window" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the editor's window did not show"
    sleep 0.1
  done
  # "X Y WIDTH HEIGHT", twice the same a moment apart, at least the editor's size.
  until now="$(xwininfo -id "$window" 2>/dev/null | awk '/Absolute upper-left X/ { x = $NF }
               /Absolute upper-left Y/ { y = $NF } /Width:/ { w = $NF } /Height:/ { h = $NF }
               END { print x, y, w, h }')" && [ "$now" = "$before" ] && read -r _ _ w h <<<"$now" \
        && [ "$w" -ge 600 ] && [ "$h" -ge 600 ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the editor's window is not placed for the 600x600 editor: x y width height $now"
    before="$now"
    sleep 0.3
  done
  echo "${now% * *}"
}

# page_shown X Y: waits until the page covers the editor at X,Y. Until a page has finished loading only the
# editor's fill shows; the built-in page is white.
page_shown() {
  local deadline=$((SECONDS + step_seconds))
  until [ "$(pixel $(($1 + 300)) $(($2 + 590)))" = "#FFFFFF" ]; do
    [ "$SECONDS" -lt "$deadline" ] || fail "no page appeared (still $(pixel $(($1 + 300)) $(($2 + 590))))"
    sleep 0.2
  done
}

# read_line_until X Y TEXT FILE: selects the page's line at X,Y with a triple click and reads it into FILE until
# it holds TEXT (the page lays its text out after painting its background, slowly on a loaded machine).
read_line_until() {
  local deadline=$((SECONDS + step_seconds))
  : >"$4"
  until xdotool mousemove "$1" "$2" click --repeat 3 --delay 80 1 && sleep 0.3 \
        && { xclip -o -selection primary 2>/dev/null || true; } >"$4" && grep -qE "$3" "$4"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.3
  done
}

"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds "$host_seconds" --set SubMix=0.75 --set-at "$set_at" \
  --screenshot webeditor.png >host.out 2>host.err &
host=$!

at="$(editor_at "$host" host.out)" || exit 1
placed_at="$(now_ms)"
read -r x y <<<"$at"
echo "$(grep '^editor open at' host.out), shown at $x,$y; first look: $(pixel $((x + 300)) $((y + 590)))"
# Until its page shows, the editor is its fill with a line saying that the page is loading, never bare.
if shows "$fill_colour" $((x + 300)) $((y + 590)); then
  note_shown "$x" "$y" || shows "$page_colour" $((x + 300)) $((y + 590)) \
    || fail "the editor shows its fill without a line while its page loads"
  echo "a line on the fill while the page loads"
fi
page_shown "$x" "$y"
shown_ms=$(( $(now_ms) - placed_at ))
helper="$(helper_of "$host")"
[ -n "$helper" ] || fail "no velmora-webview helper runs under the host"
echo "page shown $shown_ms ms after the window was placed; helper $helper"

# Only once the heading can be selected and read do the coordinates below hit the laid-out page.
read_line_until $((x + 40)) $((y + 40)) "^Velmora[[:space:]]*$" heading.txt \
  || fail "the built-in page's heading is not Velmora: $(tr '\n' ' ' <heading.txt)"
echo "page heading: $(tr '\n' ' ' <heading.txt)"

# A click on the empty lower part of the page drops that selection, so the drag below starts on a clean page.
xdotool mousemove $((x + 300)) $((y + 560)) click 1
import -window root before-drag.png 2>/dev/null || true # shows where everything was, should the drag go astray

listeners="$(listening_sockets "$host" "$helper")"
[ -z "$listeners" ] || fail "network listeners in the host or the helper: $listeners"

# The Dry slider is the first range input: its track runs along y = 111 from x = 10 to 138 (thumb at 0.5 by
# default). Press on the thumb, drag right, release: a drag through the page's own input events. Each press makes
# focus bounce (the window manager focuses the host's window, the page asks for focus back); a busy host takes
# its part of that only after the page has seen the press, so the page's window blurs in the middle of the drag.
# The press lands while the host is held still for a moment, as a loaded host would be, so that this happens
# every time; the drag must reach the host as one gesture all the same. The pauses only pace the pointer.
xdotool mousemove $((x + 75)) $((y + 111))
kill -STOP "$host"
xdotool mousedown 1 || true
sleep 1
kill -CONT "$host"
for dx in 80 85 90 95 100 105 110; do
  xdotool mousemove $((x + dx)) $((y + 111))
  sleep 0.05
done
xdotool mouseup 1
wait_for "^parameter Dry end" host.out "$step_seconds" || fail "the drag did not end in the host"

# Once the host has changed SubMix, select the SubMix header line with a triple click and read it.
wait_for "^host sets parameters" host.out $((set_at + step_seconds)) || fail "the host did not set SubMix"
read_line_until $((x + 40)) $((y + 135)) "SubMix 0\.750" submix.txt \
  || fail "the page does not show the host's SubMix 0.750: $(tr '\n' ' ' <submix.txt)"
echo "page text under SubMix: $(tr '\n' ' ' <submix.txt)"

# Done: close the window as a user would (the window manager asks the host to close it), so the host ends now
# rather than on its own clock.
window="$(xdotool search --onlyvisible --pid "$host" --name . | head -1)"
[ -z "$window" ] || timeout "$step_seconds" xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 || true
status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
gone_within "$helper" "$helper_end_seconds" >/dev/null || fail "the helper $helper outlived the host"

# The drag: a begin, the moved values, an end, in that order.
dry="$(grep '^parameter Dry ' host.out | tr '\n' ' ')"
echo "Dry from the page: $dry"
[[ "$dry" =~ ^parameter\ Dry\ begin\ (parameter\ Dry\ 0\.[0-9]+\ )+parameter\ Dry\ end\ $ ]] \
  || fail "the drag did not reach the host as begin, values, end"
last="$(grep '^parameter Dry 0' host.out | tail -1 | awk '{print $3}')"
awk -v v="$last" 'BEGIN { exit !(v > 0.6) }' || fail "Dry did not move right (last value $last)"
[ -s webeditor.png ] || fail "no screenshot"

# A host that dies with the editor open takes the helper with it: the helper ends on its pipe's end.
"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds "$host_seconds" >killed.out 2>&1 &
host=$!
at="$(editor_at "$host" killed.out)" || exit 1
read -r x y <<<"$at"
page_shown "$x" "$y"
helper="$(helper_of "$host")"
[ -n "$helper" ] || fail "the second host started no helper"
kill -KILL "$host"
wait "$host" 2>/dev/null || true
took="$(gone_within "$helper" "$helper_end_seconds")" \
  || fail "the helper $helper outlived its killed host by $helper_end_seconds s"
echo "helper $helper gone $took ms after its host was killed"
