# Renders one file at several block sizes (a single frame, odd, default, large) and at another rate: every render
# keeps the length, is finite and sounds, and the block size does not change the result.
source "$(dirname "$0")/common.sh"
tone in.wav 110 0.5
frames="$(soxi -V1 -s in.wav)"
reference=""
for block in 512 1 100 4096; do
  host render "$VELMORA_BUNDLE" in.wav "out-$block.wav" --block "$block"
  [ "$(soxi -V1 -s "out-$block.wav")" = "$frames" ] || fail "block $block: the output length differs from the input"
  [ "$(soxi -V1 -c "out-$block.wav")" = 2 ] || fail "block $block: the output is not stereo"
  summary="$("$VELMORA_WAV_SUMMARY" "out-$block.wav")"
  echo "$summary"
  peak="$(sed -n 's/.*peak \([0-9.]*\).*/\1/p' <<<"$summary")"
  awk -v p="$peak" 'BEGIN { exit !(p > 0.01) }' || fail "block $block: the output is silent"
  if [ -z "$reference" ]; then
    reference="out-$block.wav"
  else
    diff="$("$VELMORA_WAV_SUMMARY" --diff "$reference" "out-$block.wav")"
    echo "block $block against $reference: $diff"
    awk -v d="${diff##* }" 'BEGIN { exit !(d <= 1e-5) }' || fail "block $block changes the result ($diff)"
  fi
done
host render "$VELMORA_BUNDLE" in.wav out-44100.wav --rate 44100 --block 256
expected=$(( (frames * 44100 + 47999) / 48000 ))
[ "$(soxi -V1 -r out-44100.wav)" = 44100 ] || fail "the 44100 Hz render has another rate"
[ "$(soxi -V1 -s out-44100.wav)" = "$expected" ] || fail "the 44100 Hz render has $(soxi -V1 -s out-44100.wav) frames, not $expected"
echo "renders consistent across block sizes and rates"
