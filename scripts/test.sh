#!/usr/bin/env bash
# Sets everything up, builds, and runs the test suite (every label but the long fuzz runs).
# The OpenGL tests draw on a virtual X server (Xvfb with Mesa's software OpenGL), started here
# on a free display number for the run and stopped at the end.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/psxtrelvik-xdg.XXXXXX)}"
chmod 700 "$XDG_RUNTIME_DIR"
PSXTRELVIK_SCRIPT=test bash "$here/scripts/build.sh"

xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap stop_xvfb EXIT
if command -v Xvfb >/dev/null 2>&1; then
  for n in $(seq 90 190); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb_pid=$!
    for _ in $(seq 1 50); do
      [ -e "/tmp/.X11-unix/X$n" ] && break
      kill -0 "$xvfb_pid" 2>/dev/null || break
      sleep 0.1
    done
    if [ -e "/tmp/.X11-unix/X$n" ]; then
      # Every window test waits on this server for its frames; where permitted it runs ahead of
      # other work, so a machine busy with builds still draws them at the display's pace.
      renice -n -20 -p "$xvfb_pid" >/dev/null 2>&1 || true
      export DISPLAY=":$n"
      export LIBGL_ALWAYS_SOFTWARE=1
      break
    fi
    stop_xvfb
    xvfb_pid=""
  done
fi
[ -n "${DISPLAY:-}" ] || echo "test: no X display could be started; the OpenGL tests say why" >&2

# Sanitizer reports fail their test: UndefinedBehaviorSanitizer stops at its first report, and
# LeakSanitizer leaves out only the system libraries' own leaks (the file says which).
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$here/tests/sanitizer/lsan_suppressions.txt:print_suppressions=0"
# This compiler's sanitizer runtime misreads the dynamic TLS blocks of this C library now and
# then (a block "at 0x1158"), and its leak check then dies scanning them; our code keeps no heap
# pointers in dynamic TLS, so the check goes on without following it.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}intercept_tls_get_addr=0"

ctest --test-dir "$build" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)" -LE fuzz "$@"
# Then every fuzz target for a short bounded time, several at once, so each keeps building and
# running (not when ctest arguments pick tests); without PSX_FUZZ_SECONDS (`ctest -L fuzz`) they
# do their long runs instead.
fuzz_seconds="${PSX_FUZZ_SECONDS:-20}"
if [ "$fuzz_seconds" != "0" ] && [ $# -eq 0 ]; then
  # Each bounded run gets a generous limit of its own, so a fuzz target that hangs fails.
  PSX_FUZZ_SECONDS="$fuzz_seconds" ctest --test-dir "$build" --output-on-failure \
    -j "$(nproc 2>/dev/null || echo 2)" -L fuzz --timeout "$((fuzz_seconds * 10 + 300))"
fi
