#!/usr/bin/env bash
# Sets everything up, builds, and runs the test suite (every label but the long fuzz runs).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/psxtrelvik-xdg.XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
bash "$here/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" -LE fuzz "$@"
# Then every fuzz target for a short bounded time, several at once, so each keeps building and
# running (not when ctest arguments pick tests); without PSX_FUZZ_SECONDS (`ctest -L fuzz`) they
# do their long runs instead.
fuzz_seconds="${PSX_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != "0" ] && [ $# -eq 0 ]; then
  PSX_FUZZ_SECONDS="$fuzz_seconds" ctest --test-dir "$build" --output-on-failure \
    -j "$(nproc 2>/dev/null || echo 2)" -L fuzz
fi
