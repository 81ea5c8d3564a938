# Renders one file at several block sizes (a single frame, odd, default, large) and at another rate: every render
# keeps the length, is finite and sounds, and the block size does not change the result. Every output is stereo
# 32-bit float WAV with the float format's plain header (fmt with its extension size, a fact chunk), which sox reads
# without a warning and velmora-host (JUCE's reader) reads back.
source "$(dirname "$0")/common.sh"

header_bytes=50 # after the RIFF size: WAVE, fmt (8 + 18), fact (8 + 4), the data chunk's own 8
frame_bytes=8   # two 32-bit float samples

# check_header FILE FRAMES RATE
check_header() {
  local want="RIFF $((header_bytes + $2 * frame_bytes)) WAVE, fmt  18: format 3, 2 ch, $3 Hz, $(($3 * frame_bytes)) bytes/s, align $frame_bytes, 32 bits, extension 0, fact 4: $2 frames, data $(($2 * frame_bytes))"
  local got
  got="$(wav_header "$1")"
  [ "$got" = "$want" ] || fail "$1: header \"$got\", wanted \"$want\""
  [ "$(stat -c %s "$1")" = $((8 + header_bytes + $2 * frame_bytes)) ] || fail "$1: the file size disagrees with the RIFF size"
  local complaints
  complaints="$(sox "$1" -n 2>&1; soxi "$1" 2>&1 >/dev/null)"
  [ -z "$complaints" ] || fail "$1: sox complains: $complaints"
}

tone in.wav 110 0.5
frames="$(soxi -V1 -s in.wav)"
reference=""
for block in 512 1 100 4096; do
  host render "$VELMORA_BUNDLE" in.wav "out-$block.wav" --block "$block"
  [ "$(soxi -V1 -s "out-$block.wav")" = "$frames" ] || fail "block $block: the output length differs from the input"
  [ "$(soxi -V1 -c "out-$block.wav")" = 2 ] || fail "block $block: the output is not stereo"
  check_header "out-$block.wav" "$frames" 48000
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
check_header out-44100.wav "$expected" 44100
host render "$VELMORA_BUNDLE" out-512.wav again.wav
[ "$(soxi -V1 -s again.wav)" = "$frames" ] || fail "a render read back by velmora-host changes length"
echo "renders consistent across block sizes and rates, headers as sox writes them"
