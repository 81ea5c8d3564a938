# Shared by the validator checks (sourced). The registration passes VELMORA_BUNDLE, VELMORA_VALIDATOR_DIR (the
# shared folder's tools) and VELMORA_WORK_DIR (this check's folder in the build tree, where its log stays).
set -euo pipefail

fail() { echo "FAIL: $*" >&2; exit 1; }

[ -d "$VELMORA_BUNDLE" ] || fail "$VELMORA_BUNDLE is not built"
for tool in pluginval vst3-validator; do
  [ -x "$VELMORA_VALIDATOR_DIR/$tool" ] \
    || fail "no $tool in $VELMORA_VALIDATOR_DIR (the shared folder belongs beside the repository, as ../shared)"
done
pluginval="$VELMORA_VALIDATOR_DIR/pluginval"
vst3_validator="$VELMORA_VALIDATOR_DIR/vst3-validator"

self="$(cd "$(dirname "$0")" && pwd)/$(basename "$0")"

# The session of a check that runs under Xvfb (the same script again) works in the folder the outer run made.
if [ "${1:-}" != "--session" ]; then
  rm -rf "$VELMORA_WORK_DIR"
  mkdir -p "$VELMORA_WORK_DIR"
fi
cd "$VELMORA_WORK_DIR"
