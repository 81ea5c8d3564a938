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
