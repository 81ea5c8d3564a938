# The web view helper (velmora-webview) killed with SIGKILL at every moment of an editor's life, in velmora-host
# playing audio through the plug-in: before its page loads, while the page shows, during a drag on a slider, and
# while the editor closes. Each time the editor shows its fill and a line of text, the host stays alive (3 s
# later it still answers and still processes audio), the helper is reaped and none of its processes is left, a
# drag the page left open ends; a reopened editor shows the page again, and the host exits 0 when asked to.
# Every step waits for what it needs to see (with generous deadlines), so a machine busy with other work only
# makes the check slower.
source "$(dirname "$0")/common.sh"

# Seconds to wait for a state that normally takes well under one; what a machine loaded on every core may need.
patience=60
alive_seconds=3

if [ "${1:-}" != "--session" ]; then
  start="$(now_ms)"
  run_session
  echo "helper death check passed in $(( ($(now_ms) - start) / 1000 )) s"
  exit 0
fi

start_window_manager
mkfifo commands
cleanup() {
  exec 3>&- 2>/dev/null || true
  [ -n "${host:-}" ] && kill -KILL "$host" 2>/dev/null || true
  kill "$wm" 2>/dev/null || true
}
trap cleanup EXIT

"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --audio 55 --commands - <commands >host.out 2>host.err &
host=$!
exec 3>commands
send() { echo "$1" >&3; }

# ask COMMAND PATTERN: sends COMMAND and waits for a new line matching PATTERN in answer.
ask() {
  local before
  before="$(lines "$2")"
  send "$1"
  wait_until "$patience" more_than "$2" "$before"
}
audio_blocks() { grep '^audio blocks' host.out | tail -1 | awk '{print $3}'; }

wait_for "^editor open at" host.out "$patience" || fail "the editor did not open"
grep -q "^editor open at .* size 600x600$" host.out || fail "the editor is not 600x600: $(grep '^editor open' host.out)"

# locate: where the editor is now (a window manager may have placed its window after it opened).
locate() {
  ask where '^editor at ' || fail "the host does not say where its editor is"
  relocate || fail "no position for the editor: $(grep '^editor at' host.out | tail -1)"
}
# relocate: the position again, from X, for the window named in the last answer (which may still be moving).
relocate() { read -r x y < <(editor_origin); }
# showing COLOUR: the editor's bottom row, wherever the editor is now, has COLOUR.
showing() { relocate && shows "$1" $((x + 300)) $((y + 590)); }

# after_death HELPER KILLED_AT KIDS... : the host outlives the helper's death and goes on working.
after_death() {
  helper_reaped "$@"
  local helper="$1" before after
  ask audio '^audio blocks' || fail "the host does not answer after its helper died"
  before="$(audio_blocks)"
  sleep "$alive_seconds"
  kill -0 "$host" 2>/dev/null || fail "velmora-host died after its helper was killed"
  ask audio '^audio blocks' || fail "the host does not answer $alive_seconds s after its helper died"
  after="$(audio_blocks)"
  [ "$after" -gt "$before" ] || fail "audio stopped after the helper died ($before blocks, then $after)"
  echo "  helper $helper reaped ${reaped_ms} ms after the kill;" \
       "$alive_seconds s later the host runs, audio $before -> $after blocks"
}

# open_page: opens an editor (unless one is open) and waits until its built-in page is shown and laid out.
open_page() {
  if [ "${1:-}" = "--new" ]; then
    ask open '^editor open at' || fail "the editor did not reopen"
  fi
  locate
  wait_page
}

# ---- while the page shows
open_page
helper="$(helper_of "$host")"
[ -n "$helper" ] || fail "no velmora-webview helper runs under the host"
echo "while the page shows: helper $helper"
kill_and_watch "$helper"

# ---- before the page loads: the new editor's helper is stopped as soon as it exists (long before it can have
# loaded a page), checked, then killed.
ask close '^editor closed' || fail "the editor did not close"
for attempt in 1 2 3; do
  send open
  helper="$(first_helper_of "$host")" || fail "the reopened editor started no helper"
  kill -STOP "$helper"
  wait_until "$patience" more_than '^editor open at' "$attempt" || fail "the editor did not reopen"
  locate
  # The window may still be settling where the window manager put it: the fill, once it shows, says no page.
  fill_or_page() { showing "$fill_colour" || showing "$page_colour"; }
  wait_until "$patience" fill_or_page || fail "the editor shows neither its fill nor a page"
  showing "$page_colour" || break
  # Caught too late (the page had loaded): this attempt cannot count; close and try again.
  kill -KILL "$helper"
  ask close '^editor closed' || fail "the editor did not close"
  [ "$attempt" -lt 3 ] || fail "three times the page loaded before its helper could be stopped"
done
echo "before the page loads: helper $helper stopped before any page"
kill_and_watch "$helper"

# ---- during a drag: the pointer holds the Dry slider's thumb and has moved it when the helper dies. The dead page
# never ends a gesture it left open; the editor must end it for the host.
ask close '^editor closed' || fail "the editor did not close"
open_page --new
helper="$(helper_of "$host")"
begins="$(lines '^parameter Dry begin')"
values="$(lines '^parameter Dry 0')"
xdotool mousemove $((x + 75)) $((y + 111))
xdotool mousedown 1
dx=80
# Under way: the button is held and the page has moved the parameter (whether the page keeps one gesture open
# for the whole drag is the page's business; any it left open must end below).
dragged() { more_than '^parameter Dry begin' "$begins" && more_than '^parameter Dry 0' "$values"; }
deadline=$((SECONDS + patience))
until dragged; do
  [ "$SECONDS" -lt "$deadline" ] || { xdotool mouseup 1; fail "the drag never reached the host"; }
  dx=$(( dx < 130 ? dx + 5 : 80 ))
  xdotool mousemove $((x + dx)) $((y + 111))
  sleep 0.1
done
open_gesture="no"
[ "$(lines '^parameter Dry begin')" -gt "$(lines '^parameter Dry end')" ] && open_gesture="yes"
echo "during a drag: helper $helper, Dry at $(grep '^parameter Dry 0' host.out | tail -1 | awk '{print $3}')," \
     "a gesture open: $open_gesture"
kill_helper "$helper"
xdotool mousemove $((x + dx + 10)) $((y + 111))
wait_until "$patience" showing "$fill_colour" || fail "the editor did not fall back to its fill"
xdotool mouseup 1
drag_ended() { [ "$(lines '^parameter Dry end')" -ge "$(lines '^parameter Dry begin')" ]; }
wait_until "$patience" drag_ended || fail "the host saw the drag begin and never end"
[ "$open_gesture" = no ] || echo "  the open gesture ended $(( $(now_ms) - killed_at )) ms after the kill"
# shellcheck disable=SC2086
after_death "$helper" "$killed_at" $kids

# ---- while the editor closes: the helper is stopped (so the close waits for it), the close begins, then the
# helper is killed. Should the kill come after the close gave up waiting, the plug-in has killed the helper
# itself, which is the hung-helper case: either way the close must end cleanly.
ask close '^editor closed' || fail "the editor did not close"
open_page --new
helper="$(helper_of "$host")"
kids="$(descendants "$helper" | tr '\n' ' ')"
kill -STOP "$helper"
closings="$(lines '^editor closing')"
send close
wait_until "$patience" more_than '^editor closing' "$closings" || fail "the close did not begin"
if kill -KILL "$helper" 2>/dev/null; then how="killed by the check"; else how="killed by the plug-in first"; fi
killed_at="$(now_ms)"
wait_until "$patience" more_than '^editor closed' "$closings" || fail "the editor did not finish closing"
echo "while the editor closes: helper $helper $how; the close finished $(( $(now_ms) - killed_at )) ms later"
# shellcheck disable=SC2086
after_death "$helper" "$killed_at" $kids

# ---- a reopened editor shows the page; asked to quit, the host exits 0 and leaves no helper behind
open_page --new
helper="$(helper_of "$host")"
echo "reopened: helper $helper shows the page"
kids="$(descendants "$helper" | tr '\n' ' ')"
send quit
status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
# shellcheck disable=SC2086
wait_until "$patience" ended "$helper" $kids || fail "the last helper outlived the host"
host=
echo "velmora-host exited 0; no helper left"
