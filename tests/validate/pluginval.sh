# pluginval at strictness 10 on the built bundle, with Steinberg's validator run inside it and the editor tests
# included, under Xvfb with a window manager as on a desktop. Passes only with no failure at all.
#
# Every run draws a new seed and prints it; VELMORA_PLUGINVAL_SEED=0x... repeats one. The whole verbose output
# stays in pluginval.log; the test's own output shows the seed, the test groups and every failure line.
source "$(dirname "$0")/common.sh"

log=pluginval.log
strictness=10
# pluginval gives up on a test that prints nothing for this long; the editor tests on a loaded machine need more
# than its default 30 s.
quiet_limit_ms=120000

if [ "${1:-}" != "--session" ]; then
  for tool in xvfb-run openbox xdotool; do
    command -v "$tool" >/dev/null || fail "$tool is missing (scripts/install-deps installs it)"
  done
  seed="${VELMORA_PLUGINVAL_SEED:-$(printf '0x%08x' "$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')")}"
  echo "pluginval seed $seed (repeat: VELMORA_PLUGINVAL_SEED=$seed ctest --test-dir build -R validate_pluginval)"
  status=0
  xvfb-run -a -s "-screen 0 1280x800x24" bash "$self" --session "$seed" || status=$?
  echo "log: $VELMORA_WORK_DIR/$log"
  failures="$(grep -a -c '^!!!' "$log" || true)"
  [ "$failures" -eq 0 ] || fail "pluginval reported $failures failures (seed $seed)"
  [ "$status" -eq 0 ] || fail "pluginval exited with $status (seed $seed)"
  grep -a -q '^SUCCESS' "$log" || fail "pluginval did not report SUCCESS (seed $seed)"
  # A stray SKIP_GUI_TESTS or a pluginval that stops early would pass with less than the whole suite.
  for group in "Editor" "Open editor whilst processing" "Editor Automation" "Plugin state restoration" \
               "Parameter thread safety" "Fuzz parameters" "vst3 validator"; do
    grep -a -q -F "Starting tests in: pluginval / $group..." "$log" || fail "pluginval did not run its \"$group\" tests"
  done
  # pluginval loses pieces of the Steinberg suite's output on their way into its log; the exit code it reports is
  # whole.
  grep -a -q '^vst3 validator exited with code: 0$' "$log" \
    || fail "the VST3 validator inside pluginval failed: $(grep -a 'vst3 validator exited' "$log" || echo 'no exit code')"
  echo "pluginval passed (seed $seed)"
  exit 0
fi

seed="$2"
# pluginval, JUCE and WebKit keep settings and caches in the home folder: a private one in the build tree.
export HOME="$VELMORA_WORK_DIR/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"

openbox >/dev/null 2>&1 &
wm=$!
trap 'kill "$wm" 2>/dev/null || true' EXIT
# The window manager is up once it answers for its desktops.
deadline=$((SECONDS + 20))
until xdotool get_num_desktops >/dev/null 2>&1; do
  [ "$SECONDS" -lt "$deadline" ] || fail "openbox did not start"
  sleep 0.1
done

# pluginval takes any option it is not given from the environment as well: none of those may thin out the run.
: >"$log"
status=0
env -u SKIP_GUI_TESTS -u REPEAT -u RANDOMISE -u DISABLED_TESTS -u DATA_FILE -u SAMPLE_RATES -u BLOCK_SIZES \
    -u OUTPUT_DIR -u OUTPUT_FILENAME \
  "$pluginval" --strictness-level "$strictness" --random-seed "$seed" --timeout-ms "$quiet_limit_ms" --verbose \
    --vst3validator "$vst3_validator" --validate "$VELMORA_BUNDLE" >"$log" 2>&1 &
validator=$!
# The outline as it happens, so a run that hangs shows where.
tail -n +1 --pid="$validator" -f "$log" \
  | grep -a --line-buffered -E '^(Random seed|Starting tests in|!!!|FAILED|SUCCESS|\*\*\* FAILED|Time taken to run all)' &
outline=$!
wait "$validator" || status=$?
wait "$outline" || true
exit "$status"
