# A user's module (the Release build, without VELMORA_DEV_SERVER) with a web server listening on 127.0.0.1:3000,
# the development server's address: the editor opens the page built into the module, its heading reads Velmora,
# and the server sees no request at all while the editor opens, shows its page, closes and opens again.
source "$(dirname "$0")/common.sh"

patience=60
# Without a namespace of its own, another program (another check, on this machine) may hold the port for a while:
# wait for it, then hold it.
port_patience=180

use_private_network "$@"

if [ "${1:-}" != "--session" ]; then
  : >requests.log
  deadline=$((SECONDS + port_patience))
  while :; do
    # Owner 1: every process descends from it, so any request at all is served and logged.
    python3 "$here/devserver.py" "$dev_port" "$here" requests.log 600 1 >server.out 2>&1 &
    server=$!
    settled() { grep -q "^serving" server.out || ! kill -0 "$server" 2>/dev/null; }
    wait_until "$patience" settled || fail "the test server neither started nor failed"
    grep -q "^serving" server.out && break
    wait "$server" 2>/dev/null || true
    [ "$SECONDS" -lt "$deadline" ] || fail "127.0.0.1:$dev_port stayed taken: $(cat server.out)"
    sleep 1
  done
  trap 'kill "$server" 2>/dev/null || true' EXIT
  show_requests() { echo "--- requests to 127.0.0.1:$dev_port"; cat requests.log; }
  run_session show_requests
  kill -0 "$server" 2>/dev/null && port_in_use "$dev_port" || fail "the server stopped listening during the check"
  [ ! -s requests.log ] || fail "the editor asked 127.0.0.1:$dev_port for something"
  echo "with a server on 127.0.0.1:$dev_port the editor showed its built-in page and made no request there"
  exit 0
fi

start_window_manager
mkfifo commands
trap 'exec 3>&- 2>/dev/null || true; kill "$wm" 2>/dev/null || true' EXIT
"$VELMORA_HOST" editor "$VELMORA_BUNDLE" --commands - <commands >host.out 2>host.err &
host=$!
exec 3>commands

for round in 1 2; do
  if [ "$round" -gt 1 ]; then
    echo close >&3
    wait_until "$patience" more_than '^editor closed' 0 || fail "the editor did not close"
    echo open >&3
  fi
  wait_until "$patience" more_than '^editor open at' $((round - 1)) || fail "the editor did not open"
  # Where it is now: a window manager may have placed the window after the editor opened.
  echo where >&3
  wait_until "$patience" more_than '^editor at ' $((round - 1)) || fail "the host does not say where its editor is"
  # The window may still be moving to where the window manager puts it: its position is asked of X each time.
  page_showing() { read -r x y < <(editor_origin) && shows "$page_colour" $((x + 300)) $((y + 590)); }
  wait_until "$patience" page_showing || fail "no page appeared"
  wait_until "$patience" page_ready "$x" "$y" \
    || fail "the page's heading is not Velmora: $(selected_line_at $((x + 40)) $((y + 40)) | tr '\n' ' ')"
  echo "editor $round shows the built-in page (heading Velmora)"
done

echo quit >&3
status=0
wait "$host" || status=$?
[ "$status" -eq 0 ] || fail "velmora-host exited with $status"
