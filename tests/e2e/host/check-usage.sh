# velmora-host's exit statuses and one-line errors: 2 for bad arguments, 1 for a failed check or operation.
source "$(dirname "$0")/common.sh"
tone in.wav 110 0.1
: >not-a-plugin.vst3
cases=(
  "2|"
  "2|frobnicate"
  "2|info"
  "2|info /nonexistent/Velmora.vst3"
  "1|info $VELMORA_WORK_DIR/not-a-plugin.vst3"
  "2|render $VELMORA_BUNDLE in.wav"
  "2|render $VELMORA_BUNDLE missing.wav out.wav"
  "2|render $VELMORA_BUNDLE in.wav out.wav --block 0"
  "2|render $VELMORA_BUNDLE in.wav out.wav --block 1.5"
  "2|render $VELMORA_BUNDLE in.wav out.wav --rate 10"
  "2|render $VELMORA_BUNDLE in.wav out.wav --set Dry"
  "2|render $VELMORA_BUNDLE in.wav out.wav --set Dry=1.5"
  "2|render $VELMORA_BUNDLE in.wav out.wav --set Nothing=0.5"
  "2|render $VELMORA_BUNDLE in.wav /nonexistent/out.wav"
  "1|render $VELMORA_BUNDLE not-a-plugin.vst3 out.wav"
  "2|state $VELMORA_BUNDLE --bogus 1"
  "2|state $VELMORA_BUNDLE --blocks 0"
  "2|state $VELMORA_BUNDLE --blocks 2.5"
  "2|editor $VELMORA_BUNDLE --seconds x"
)
for case in "${cases[@]}"; do
  want="${case%%|*}"
  read -r -a args <<<"${case#*|}"
  status=0
  "$VELMORA_HOST" "${args[@]}" >out.txt 2>err.txt || status=$?
  [ "$status" = "$want" ] || fail "velmora-host ${args[*]}: exit $status, wanted $want"
  [ "$(wc -l <err.txt)" = 1 ] || fail "velmora-host ${args[*]}: wanted one error line, got: $(cat err.txt)"
  echo "exit $status: velmora-host ${args[*]}: $(cat err.txt)"
done
# Without a display the editor refuses cleanly.
status=0
DISPLAY= "$VELMORA_HOST" editor "$VELMORA_BUNDLE" >out.txt 2>err.txt || status=$?
[ "$status" = 1 ] && grep -q 'no display' err.txt || fail "editor without a display: exit $status: $(cat err.txt)"
echo "exit statuses and error lines as documented"
