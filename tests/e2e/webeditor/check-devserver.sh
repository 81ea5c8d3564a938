# The web page editor with a stand-in development server on 127.0.0.1:3000: its page is the one shown (with the
# native bridge), navigations to other addresses are refused while one under the server's address is allowed,
# and closing and reopening the editor ends the helper and starts again from the server. Each editor is told
# apart by its helper process (the server logs who asks), so editors other checks open meanwhile do not count.
# Every step waits for what it needs to see, with deadlines far beyond what an idle machine takes.
source "$(dirname "$0")/common.sh"

# The host reopens its editor on its own clock: by then even a slow machine has shown the first editor's two
# pages. The session closes the window once the second editor has done the same, well before the host's end.
reopen_at=20
host_seconds=240
server_seconds=600
step_seconds=60
helper_end_seconds=15

use_private_network "$@"

if [ "${1:-}" != "--session" ]; then
  port_in_use "$dev_port" && fail "something listens on 127.0.0.1:$dev_port; this check needs it free"
  port_in_use 3001 && fail "something listens on 127.0.0.1:3001; this check needs it free"
  : >requests.log
  python3 "$here/devserver.py" "$dev_port" "$here" requests.log "$server_seconds" "$$" >server.out 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true' EXIT
  wait_for "^serving" server.out "$step_seconds" || fail "the test server did not start: $(cat server.out)"
  show_requests() {
    echo "--- requests (helper, path)"; cat requests.log
    echo "--- requests from other processes, not served: $(grep -c '^ignored' server.out || true)"
  }
  run_session show_requests

  read -r first second <helpers.txt
  for helper in "$first" "$second"; do
    asked() { awk -v h="$helper" '$1 == h { print $2 }' requests.log; }
    [ "$(asked | grep -cx '/')" -eq 1 ] || fail "the editor of helper $helper did not ask the server for / exactly once"
    asked | grep -qx '/report?title=Development%20page&bridge=object' \
      || fail "the development page did not run in the editor of helper $helper with the native bridge"
    asked | grep -qx '/second.html' || fail "the navigation under the development address was not allowed ($helper)"
    asked | grep -qx '/report?second' || fail "the second development page did not load ($helper)"
  done
  others="$(awk -v a="$first" -v b="$second" '$1 != a && $1 != b' requests.log)"
  [ -z "$others" ] || fail "requests from outside the two editors: $others"
  grep -q 'refused' requests.log && fail "a navigation outside the allowed addresses went through"
  echo "development server check passed"
  exit 0
fi

# JUCE's X11 code aborts on a bare X server: the window manager must be up before the host opens a window.
start_window_manager
trap 'kill "$wm" 2>/dev/null || true' EXIT

# new_helper_of PID OLD: waits for a helper of PID other than OLD and prints it.
new_helper_of() {
  local deadline=$((SECONDS + step_seconds)) found=""
  until found="$(helper_of "$1" | grep -vx -- "$2" | head -1)" && [ -n "$found" ]; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
  echo "$found"
}

"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds "$host_seconds" --reopen-at "$reopen_at" >host.out 2>host.err &
host=$!

wait_for "^editor open at" host.out "$step_seconds" || fail "the editor did not open"
first="$(new_helper_of "$host" "")" || fail "no velmora-webview helper started"
listeners="$(listening_sockets "$host" "$first")"
[ -z "$listeners" ] || fail "network listeners in the host or the helper: $listeners"

# The page reports itself, tries two refused navigations and then an allowed one, whose page reports too.
wait_for "^$first /report?second\$" requests.log "$reopen_at" \
  || fail "the first editor's page did not reach its second page before the editor was reopened"

wait_for "^editor closed" host.out "$step_seconds" || fail "the editor was not closed"
took="$(gone_within "$first" "$helper_end_seconds")" \
  || fail "the helper $first outlived its editor by $helper_end_seconds s"
echo "first helper $first gone $took ms after the editor closed was seen"

second="$(new_helper_of "$host" "$first")" || fail "the reopened editor started no helper"
wait_for "^$second /report?second\$" requests.log "$step_seconds" \
  || fail "the reopened editor's page did not reach its second page"
echo "$first $second" >helpers.txt

# Done: close the window as a user would (the window manager asks the host to close it), so the host ends now
# rather than on its own clock.
window="$(xdotool search --onlyvisible --pid "$host" --name . | head -1)"
[ -z "$window" ] || timeout "$step_seconds" xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 || true
status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
took="$(gone_within "$second" "$helper_end_seconds")" || fail "the helper $second outlived the host"
echo "helpers $first and $second both ended"
