#!/usr/bin/env bash
# Sets everything up, builds, and runs the program on the bundled demo disc.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh"
args=()
if [ -f "$build/demo/demo.cue" ]; then
  args+=(--disc "$build/demo/demo.cue")
fi
exec "$build/bin/psxtrelvik" "${args[@]}" "$@"
