#!/usr/bin/env bash
# Sets everything up, builds, and runs the program headless on the bundled demo disc: the
# demo's game.toml beside the program is its default configuration and names the disc.
# It runs until stopped; Ctrl+C ends it normally (status 0). Extra arguments are passed on.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
bash "$here/scripts/build.sh"
exec "$build/bin/psxtrelvik" --headless "$@"
