# `velmora-host state [--set ...]`: the state saved by one instance, restored into a fresh one, saves the same bytes;
# the plug-in's chunk is text ending with NUL; after `--`, texts the parameter line must contain.
source "$(dirname "$0")/common.sh"
args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do args+=("$1"); shift; done
[ $# -gt 0 ] && shift
host state "$VELMORA_BUNDLE" "${args[@]}"
grep -q '^chunk: [0-9]* bytes (plus [0-9]* bytes of JUCE.s wrapper data), ends with NUL: {' host.out \
  || fail "the plug-in's chunk is not JSON text ending with NUL"
grep -q ': identical$' host.out || fail "no identical round trip reported"
parameters="$(grep '^parameters:' host.out)"
for want in "$@"; do
  grep -qF " $want" <<<"$parameters" || fail "expected $want in: $parameters"
done
echo "state round trip identical"
