#!/usr/bin/env bash
# Sets everything up, builds the program folder build/bin/ (the program, its BIOS and the demo
# beside them; not the tests or benchmarks), and runs the program on the bundled demo disc: the
# demo's game.toml beside the program is its default configuration and names the disc. Where
# there is a display (X11 or Wayland) the game window opens; where there is none the program
# runs headless, and this script says so first. Closing the window, or Ctrl+C, ends it normally
# (status 0). Extra arguments are passed on.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
# Each phase (dependencies, configure, build, start) begins with one line "run-demo: ...".
export PSXTRELVIK_SCRIPT=run-demo
bash "$here/scripts/build.sh" program
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  echo "run-demo: start: $build/bin/psxtrelvik (the launcher, then the demo; closing the window ends it)"
  exec "$build/bin/psxtrelvik" "$@"
fi
echo "run-demo: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): running headless, no window." >&2
echo "run-demo: start: $build/bin/psxtrelvik --headless (the demo; Ctrl+C ends it)"
exec "$build/bin/psxtrelvik" --headless "$@"
