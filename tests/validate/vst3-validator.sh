# Steinberg's VST3 validator with its extended tests on the built bundle; no display needed. Its whole output stays
# in vst3-validator.log; a failure shows its failing lines here.
source "$(dirname "$0")/common.sh"

status=0
"$vst3_validator" -e "$VELMORA_BUNDLE" >vst3-validator.log 2>&1 || status=$?
grep -a -i -E '\[(failed|error)\]|^ *(error|failed)' vst3-validator.log || true
echo "log: $VELMORA_WORK_DIR/vst3-validator.log"
[ "$status" -eq 0 ] || fail "vst3-validator exited with $status"
result="$(grep -a -o 'Result: [0-9]* tests passed, [0-9]* tests failed' vst3-validator.log | tail -1 || true)"
[ -n "$result" ] || fail "the VST3 validator printed no result"
echo "$result"
# A module it could not load or test at all would report nothing failed, and nothing passed.
[[ "$result" =~ ^Result:\ ([0-9]+)\ tests\ passed,\ 0\ tests\ failed$ ]] && ((BASH_REMATCH[1] > 0)) \
  || fail "the VST3 validator found failures"
