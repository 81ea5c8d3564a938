# Shared by the velmora-host end-to-end checks (sourced). The test registration passes VELMORA_HOST,
# VELMORA_BUNDLE, VELMORA_WAV_SUMMARY, VELMORA_EXPECT_SUB_OCTAVE and VELMORA_WORK_DIR in the environment.
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

for tool in "$VELMORA_HOST" "$VELMORA_WAV_SUMMARY"; do
  [ -x "$tool" ] || fail "$tool is not built"
done
[ -d "$VELMORA_BUNDLE" ] || fail "$VELMORA_BUNDLE is not built"

rm -rf "$VELMORA_WORK_DIR"
mkdir -p "$VELMORA_WORK_DIR"
cd "$VELMORA_WORK_DIR"

# host ARGS... : runs velmora-host, keeps its output in host.out / host.err, fails the test on a non-zero status.
host() {
  local status=0
  "$VELMORA_HOST" "$@" >host.out 2>host.err || status=$?
  cat host.out
  [ -s host.err ] && cat host.err >&2
  [ "$status" -eq 0 ] || fail "velmora-host $* exited with $status"
}

# tone FILE FREQ SECONDS [CHANNELS]: a steady bass-like tone (fundamental plus a little second harmonic).
tone() {
  sox -q -n -r 48000 -b 24 -c "${4:-2}" "$1" synth "$3" sine "$2" synth "$3" sine mix "$(awk -v f="$2" 'BEGIN { print 2 * f }')" \
    gain -n -6 fade 0.005 "$3" 0.02
}

# amplitude SUMMARY_LINE FREQ: the tone amplitude that wav-summary printed for FREQ.
amplitude() {
  sed -n "s/.*, $2 Hz \([0-9.]*\).*/\1/p" <<<"$1"
}

# wav_header FILE: the RIFF header as one line: the RIFF size, each chunk up to data with its size, and the fmt
# and fact fields, e.g. "RIFF 96050 WAVE, fmt  18: format 3, 2 ch, 48000 Hz, 384000 bytes/s, align 8, 32 bits,
# extension 0, fact 4: 12000 frames, data 96000".
wav_header() {
  od -An -v -t u1 -N 4096 "$1" | LC_ALL=C awk '
    { for (i = 1; i <= NF; ++i) b[n++] = $i }
    function le(at, count,   v, k) { v = 0; for (k = count - 1; k >= 0; --k) v = v * 256 + b[at + k]; return v }
    function id(at,   s, k) { s = ""; for (k = 0; k < 4; ++k) s = s sprintf("%c", b[at + k]); return s }
    END {
      line = id(0) " " le(4, 4) " " id(8)
      for (at = 12; at + 8 <= n; at += 8 + size + size % 2) {
        name = id(at); size = le(at + 4, 4); body = at + 8
        line = line ", " name " " size
        if (name == "fmt ") {
          line = line ": format " le(body, 2) ", " le(body + 2, 2) " ch, " le(body + 4, 4) " Hz, " le(body + 8, 4) \
                 " bytes/s, align " le(body + 12, 2) ", " le(body + 14, 2) " bits"
          if (size >= 18) line = line ", extension " le(body + 16, 2)
        } else if (name == "fact") {
          line = line ": " le(body, 4) " frames"
        } else if (name == "data") {
          break
        }
      }
      print line }'
}
