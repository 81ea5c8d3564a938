# The web page editor with a stand-in development server on 127.0.0.1:3000: its page is the one shown (with the
# native bridge), navigations to other addresses are refused while one under the server's address is allowed,
# and closing and reopening the editor ends the helper within a second and starts again from the server.
source "$(dirname "$0")/common.sh"

server_seconds=60

if [ "${1:-}" != "--session" ]; then
  port_in_use "$dev_port" && fail "something listens on 127.0.0.1:$dev_port; this check needs it free"
  port_in_use 3001 && fail "something listens on 127.0.0.1:3001; this check needs it free"
  : >requests.log
  python3 "$here/devserver.py" "$dev_port" "$here" requests.log "$server_seconds" >server.out 2>&1 &
  server=$!
  trap 'kill "$server" 2>/dev/null || true' EXIT
  wait_for "^serving" server.out 10 || fail "the test server did not start: $(cat server.out)"
  status=0
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --session || status=$?
  echo "--- velmora-host output"; cat host.out; [ -s host.err ] && { echo "--- stderr"; cat host.err; }
  echo "--- requests"; cat requests.log
  [ "$status" -eq 0 ] || fail "the session failed ($status)"

  [ "$(grep -cx '/' requests.log)" -eq 2 ] || fail "each of the two editors should have asked the server for / once"
  grep -qx '/report?title=Development%20page&bridge=object' requests.log \
    || fail "the development page did not run in the editor with the native bridge"
  grep -q 'refused' requests.log && fail "a navigation outside the allowed addresses went through"
  grep -qx '/second.html' requests.log || fail "the navigation under the development address was not allowed"
  grep -qx '/report?second' requests.log || fail "the second development page did not load"
  echo "development server check passed"
  exit 0
fi

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
sleep 0.5

"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --seconds 10 --reopen-at 5 >host.out 2>host.err &
host=$!

wait_for "^editor open at" host.out 20 || fail "the editor did not open"
deadline=$((SECONDS + 10))
until [ -n "$(helper_of "$host")" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "no velmora-webview helper started"
  sleep 0.1
done
first="$(helper_of "$host")"
listeners="$(listening_sockets "$host" "$first")"
[ -z "$listeners" ] || fail "network listeners in the host or the helper: $listeners"

wait_for "^editor closed" host.out 15 || fail "the editor was not closed"
closed_at="$(date +%s%N)"
while kill -0 "$first" 2>/dev/null; do
  [ $(( ($(date +%s%N) - closed_at) / 1000000 )) -lt 1000 ] || fail "the helper $first outlived its editor by 1 s"
  sleep 0.02
done
echo "first helper $first gone $(( ($(date +%s%N) - closed_at) / 1000000 )) ms after the editor closed"

deadline=$((SECONDS + 10))
until [ -n "$(helper_of "$host")" ]; do
  [ "$SECONDS" -lt "$deadline" ] || fail "the reopened editor started no helper"
  sleep 0.1
done
second="$(helper_of "$host")"
[ "$second" != "$first" ] || fail "the reopened editor kept the old helper"

status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
sleep 0.2
kill -0 "$second" 2>/dev/null && fail "the helper $second outlived the host"
echo "helpers $first and $second both ended"
