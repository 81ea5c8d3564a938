# A steady 110 Hz tone through the plug-in at its defaults: the output carries the sub octave (55 Hz) far above
# what the input has there. Needs the runtime-backed processor (VELMORA_E2E_EXPECT_SUB_OCTAVE=ON); with the interim
# pass-through processor it only reports the numbers.
source "$(dirname "$0")/common.sh"
tone in.wav 110 2
host render "$VELMORA_BUNDLE" in.wav out.wav
input="$("$VELMORA_WAV_SUMMARY" in.wav 55 110)"
output="$("$VELMORA_WAV_SUMMARY" out.wav 55 110)"
echo "$input"
echo "$output"
in55="$(amplitude "$input" 55)"
out55="$(amplitude "$output" 55)"
if [ "$VELMORA_EXPECT_SUB_OCTAVE" != 1 ]; then
  echo "sub-octave check off (VELMORA_E2E_EXPECT_SUB_OCTAVE); 55 Hz: input $in55, output $out55"
  exit 0
fi
awk -v i="$in55" -v o="$out55" 'BEGIN { exit !(o >= 0.02 && o >= 10 * i) }' \
  || fail "no sub octave: 55 Hz amplitude $out55 in the output against $in55 in the input"
echo "sub octave present: 55 Hz amplitude $out55 (input $in55)"
