# The web page editor in the real plug-in with no development server: the built-in page loads, a drag on its Dry
# slider (real pointer events on the X window) moves the host parameter inside one gesture, a host change of
# SubMix shows in the page's value text, the helper runs without a network listener and ends with the editor.
source "$(dirname "$0")/common.sh"

if [ "${1:-}" != "--session" ]; then
  port_in_use "$dev_port" && fail "something listens on 127.0.0.1:$dev_port; this check needs it free"
  status=0
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --session || status=$?
  echo "--- velmora-host output"; cat host.out; [ -s host.err ] && { echo "--- stderr"; cat host.err; }
  [ "$status" -eq 0 ] || fail "the session failed ($status)"
  echo "built-in page check passed"
  exit 0
fi

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
sleep 0.5

"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds 30 --set SubMix=0.75 --set-at 12 --screenshot webeditor.png \
  >host.out 2>host.err &
host=$!

wait_for "^editor open at" host.out 20 || fail "the editor did not open"
read -r x y < <(sed -n 's/^editor open at \([0-9-]*\),\([0-9-]*\) size 600x600$/\1 \2/p' host.out)
[ -n "${x:-}" ] || fail "the editor is not 600x600: $(grep '^editor open' host.out)"

# Until a page has finished loading only the editor's fill shows; the built-in page is white.
first="$(pixel $((x + 300)) $((y + 590)))"
echo "editor at $x,$y; first look: $first"
deadline=$((SECONDS + 30))
until [ "$(pixel $((x + 300)) $((y + 590)))" = "#FFFFFF" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no page appeared (still $(pixel $((x + 300)) $((y + 590))))"
  sleep 0.2
done
helper="$(helper_of "$host")"
[ -n "$helper" ] || fail "no velmora-webview helper runs under the host"
echo "page shown; helper $helper"

# The page paints its background before its text and sliders are laid out (slowly on a loaded machine): wait
# until the heading can be selected and read, so that the coordinates below hit the laid-out page.
read_line_at() {
  xdotool mousemove "$1" "$2" click --repeat 3 --delay 80 1
  sleep 0.3
  xclip -o -selection primary 2>/dev/null || true
}
deadline=$((SECONDS + 20))
until read_line_at $((x + 40)) $((y + 40)) >heading.txt && grep -qE "^Velmora[[:space:]]*$" heading.txt; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the built-in page's heading is not Velmora: $(tr '\n' ' ' <heading.txt)"
  sleep 0.3
done

# A click on the empty lower part of the page drops that selection, so the drag below starts on a clean page.
xdotool mousemove $((x + 300)) $((y + 560)) click 1
sleep 0.3

listeners="$(listening_sockets "$host" "$helper")"
[ -z "$listeners" ] || fail "network listeners in the host or the helper: $listeners"

# The Dry slider is the first range input: its track runs along y = 111 from x = 10 to 138 (thumb at 0.5 by
# default). Press on the thumb, drag right, release: a drag through the page's own input events.
xdotool mousemove $((x + 75)) $((y + 111))
sleep 0.2
xdotool mousedown 1
for dx in 80 85 90 95 100 105 110; do
  xdotool mousemove $((x + dx)) $((y + 111))
  sleep 0.05
done
sleep 0.2
xdotool mouseup 1
sleep 0.5

# After the host's change of SubMix (at 6 s), select the SubMix header line with a triple click and read it.
wait_for "^host sets parameters" host.out 15 || fail "the host did not set SubMix"
deadline=$((SECONDS + 4))
until read_line_at $((x + 40)) $((y + 135)) >submix.txt && grep -q "SubMix 0.750" submix.txt; do
  [ "$SECONDS" -lt "$deadline" ] || break
  sleep 0.3
done

status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
sleep 0.2
kill -0 "$helper" 2>/dev/null && fail "the helper $helper outlived the host"

echo "page text under SubMix: $(tr '\n' ' ' <submix.txt)"
echo "page heading: $(tr '\n' ' ' <heading.txt)"
grep -q "SubMix 0.750" submix.txt || fail "the page does not show the host's SubMix 0.750"
grep -qE "^Velmora[[:space:]]*$" heading.txt || fail "the built-in page's heading is not Velmora"

# The drag: a begin, the moved values, an end, in that order, and nothing of SubMix meanwhile.
dry="$(grep '^parameter Dry ' host.out | tr '\n' ' ')"
echo "Dry from the page: $dry"
[[ "$dry" =~ ^parameter\ Dry\ begin\ (parameter\ Dry\ 0\.[0-9]+\ )+parameter\ Dry\ end\ $ ]] \
  || fail "the drag did not reach the host as begin, values, end"
last="$(grep '^parameter Dry 0' host.out | tail -1 | awk '{print $3}')"
awk -v v="$last" 'BEGIN { exit !(v > 0.6) }' || fail "Dry did not move right (last value $last)"
[ -s webeditor.png ] || fail "no screenshot"

# A host that dies with the editor open takes the helper with it: the helper ends on its pipe's end.
"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds 60 >killed.out 2>&1 &
host=$!
deadline=$((SECONDS + 15))
until [ -n "$(helper_of "$host")" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the second host started no helper"
  sleep 0.1
done
helper="$(helper_of "$host")"
sleep 1
kill -KILL "$host"
wait "$host" 2>/dev/null || true
killed_at="$(date +%s%N)"
while kill -0 "$helper" 2>/dev/null; do
  [ $(( ($(date +%s%N) - killed_at) / 1000000 )) -lt 1000 ] || fail "the helper $helper outlived its killed host by 1 s"
  sleep 0.02
done
echo "helper $helper gone $(( ($(date +%s%N) - killed_at) / 1000000 )) ms after its host was killed"
