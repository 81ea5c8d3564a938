# Ardour 7 as a real third-party VST3 host: its plug-in scanner, then a headless session (ardour7-lua on the
# dummy backend) that loads Velmora.vst3 after a test tone, checks what Ardour sees and exports audio, which is
# then measured. Environment: VELMORA_BUNDLE, VELMORA_WAV_SUMMARY, VELMORA_EXPECT_SUB_OCTAVE, VELMORA_WORK_DIR.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$VELMORA_BUNDLE" ] || fail "$VELMORA_BUNDLE is not built"
lua="$(command -v ardour7-lua || true)"
scanner="$(ls /usr/lib/ardour7/ardour-vst3-scanner 2>/dev/null || true)"
[ -n "$lua" ] && [ -n "$scanner" ] || fail "Ardour 7 is not installed (scripts/install-deps installs it)"

rm -rf "$VELMORA_WORK_DIR"
mkdir -p "$VELMORA_WORK_DIR/export"
cd "$VELMORA_WORK_DIR"
# A private home: Ardour keeps its plug-in cache and configuration there; the tone generator is a user script.
export HOME="$VELMORA_WORK_DIR/home"
mkdir -p "$HOME/.config/ardour7/scripts" "$HOME/.config/ardour7/export"
cp "$here/velmora_tone.lua" "$HOME/.config/ardour7/scripts/"
cp "$here/velmora-float.format" "$here/velmora-float.preset" "$HOME/.config/ardour7/export/"
# Ardour trusts its scan cache only when the cache is newer than the plug-in, to the second: a bundle built in the
# same second as the scan is skipped. Scan a copy of the bundle dated a minute back, which also keeps a rebuild
# during the test out of it.
mkdir -p vst3
cp -r "$VELMORA_BUNDLE" vst3/
find vst3 -exec touch -d '-1 minute' {} +
bundle="$VELMORA_WORK_DIR/vst3/$(basename "$VELMORA_BUNDLE")"
export VST3_PATH="$VELMORA_WORK_DIR/vst3"

start=$(date +%s.%N)
LD_LIBRARY_PATH=/usr/lib/ardour7 "$scanner" -f -v "$bundle" >scan.log 2>&1 || { cat scan.log; fail "the VST3 scanner failed"; }
info="$(grep -o '<VST3Info [^>]*>' scan.log || true)"
[ -n "$info" ] || { cat scan.log; fail "the scanner printed no VST3Info"; }
echo "scanner: $info"
# The class id is JUCE's two fixed leading words followed by the manufacturer and plug-in codes "Ulvr" "Velm".
for want in 'uid="ABCDEF019182FAEB556C767256656C6D"' 'name="Velmora"' 'vendor="Ulvestra"' 'category="Fx"' 'version="2.0.0"' 'n_inputs="2"' 'n_outputs="2"' \
            'n_aux_inputs="0"' 'n_aux_outputs="0"' 'n_midi_inputs="1"' 'n_midi_outputs="0"'; do
  grep -qF " $want" <<<"$info" || fail "the scanner did not report $want"
done

status=0
VELMORA_SESSION_DIR="$VELMORA_WORK_DIR/session" VELMORA_EXPORT_DIR="$VELMORA_WORK_DIR/export" \
  timeout 240 "$lua" "$here/session.lua" >session.log 2>&1 || status=$?
grep -v '^ok: ' session.log || true
[ "$status" -eq 0 ] && grep -q '^VELMORA-E2E OK$' session.log || { cat session.log; fail "the Ardour session failed ($status)"; }
grep -c '^ok: ' session.log | sed 's/^/ardour checks passed: /'

exported="$(find export -name '*.wav' -print -quit)"
[ -n "$exported" ] || fail "Ardour exported no WAV file"
summary="$("$VELMORA_WAV_SUMMARY" "$exported" 55 110)"
echo "$summary"
echo "ardour e2e took $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }') s"
[ "$(soxi -V1 -r "$exported")" = 48000 ] && [ "$(soxi -V1 -c "$exported")" = 2 ] || fail "the export is not 48 kHz stereo"
awk -v s="$(soxi -V1 -D "$exported")" 'BEGIN { exit !(s >= 1.99 && s <= 2.01) }' || fail "the export is not 2 s long"
a110="$(sed -n 's/.*, 110 Hz \([0-9.]*\).*/\1/p' <<<"$summary")"
a55="$(sed -n 's/.*, 55 Hz \([0-9.]*\).*/\1/p' <<<"$summary")"
# The tone reaches the output (through the dry path) ...
awk -v a="$a110" 'BEGIN { exit !(a > 0.05) }' || fail "the test tone is missing from the export (110 Hz: $a110)"
# ... and, with the runtime-backed processor, so does its sub octave.
if [ "$VELMORA_EXPECT_SUB_OCTAVE" = 1 ]; then
  awk -v a="$a55" 'BEGIN { exit !(a >= 0.02) }' || fail "no sub octave in the export (55 Hz: $a55)"
  echo "sub octave present in Ardour's export (55 Hz: $a55)"
else
  echo "sub-octave check off (VELMORA_E2E_EXPECT_SUB_OCTAVE); 55 Hz: $a55"
fi
