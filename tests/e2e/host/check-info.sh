# `velmora-host info` prints exactly what the product must show a host: identity, buses, MIDI, parameters with
# VST3 ids, ranges, defaults and texts, programs.
source "$(dirname "$0")/common.sh"
expected="$1"
host info "$VELMORA_BUNDLE" >/dev/null
diff -u "$expected" host.out || fail "velmora-host info differs from $expected"
echo "info matches $expected"
