# `velmora-host editor` on a virtual display with a window manager: the plug-in's editor opens in a window and
# the captured window is an image of the editor's size.
source "$(dirname "$0")/common.sh"
command -v xvfb-run >/dev/null && command -v openbox >/dev/null && command -v identify >/dev/null \
  || fail "xvfb-run, openbox and ImageMagick are needed (scripts/install-deps installs them)"
cat >session.sh <<'INNER'
openbox >/dev/null 2>&1 &
wm=$!
# JUCE's X11 code aborts on a bare X server: wait until the window manager manages the screen (a busy machine
# can take seconds).
for _ in $(seq 600); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
  sleep 0.1
done
status=0
# The web page editor shows only its fill until its page has loaded (about a second under load).
"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds 4 --screenshot editor.png >host.out 2>host.err || status=$?
kill "$wm" 2>/dev/null || true
exit "$status"
INNER
status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash session.sh || status=$?
cat host.out
cat host.err >&2
[ "$status" -eq 0 ] || fail "velmora-host editor exited with $status"
size="$(sed -n 's/^editor: \([0-9]*x[0-9]*\) shown.*/\1/p' host.out)"
[ -n "$size" ] || fail "velmora-host editor reported no editor size"
[ -s editor.png ] || fail "no screenshot"
shot="$(identify -format '%wx%h' editor.png)"
echo "editor $size, screenshot $shot"
w="${size%x*}"; h="${size#*x}"; sw="${shot%x*}"; sh="${shot#*x}"
[ "$w" -ge 100 ] && [ "$h" -ge 100 ] || fail "the editor is implausibly small ($size)"
[ "$sw" -ge "$w" ] && [ "$sh" -ge "$h" ] || fail "the screenshot ($shot) is smaller than the editor ($size)"
colours="$(convert editor.png -format '%k' info:)"
[ "$colours" -gt 8 ] || fail "the screenshot is nearly blank ($colours colours)"
echo "editor shown and captured ($colours colours)"
