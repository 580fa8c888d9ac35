#!/usr/bin/env bash
# Sets up the dependencies, then configures and builds the project into build/ (or $BUILD_DIR).
# With target names as arguments only those are built (and what they need), e.g. `program`:
# the program folder build/bin/ alone. Each phase starts with one line of its own (named after
# the calling script, $PSXTRELVIK_SCRIPT), so a long first build says what it is doing.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"
phase() { printf '%s: %s\n' "${PSXTRELVIK_SCRIPT:-build}" "$*"; }

# Its one line when everything is in place; the first time, one for each thing it installs.
PSXTRELVIK_SCRIPT="${PSXTRELVIK_SCRIPT:-build}" bash "$here/scripts/setup-deps.sh"

# CMake's own lines go to a log, shown when it fails.
phase "configure: $build (CMake and Ninja, ${BUILD_TYPE:-Release}; its log: $build/configure.log)"
mkdir -p "$build"
if ! cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} \
  >"$build/configure.log" 2>&1; then
  cat "$build/configure.log" >&2
  echo "${PSXTRELVIK_SCRIPT:-build}: configuring failed (the lines above)" >&2
  exit 1
fi
grep -A3 '^CMake Warning' "$build/configure.log" >&2 || true

targets=()
for t in "$@"; do targets+=(--target "$t"); done
# Ninja's dry run counts what is left to do: its last line reads "[N/N] ...". Run on build.ninja
# itself it stops at the check of the globbed source folders (always due, and a dry run cannot
# tell it changed nothing), so it reads the same build through a file that includes it.
printf 'include build.ninja\n' >"$build/CMakeFiles/step-count.ninja"
steps="$(cmake --build "$build" "${targets[@]}" -- -f CMakeFiles/step-count.ninja -n 2>/dev/null |
  sed -n 's|^\[[0-9]*/\([0-9]*\)\].*|\1|p' | tail -n 1)"
if [ -z "$steps" ]; then
  phase "build: up to date"
else
  phase "build: $steps steps on $jobs cores${*:+ (${*})}"
fi
cmake --build "$build" -j "$jobs" "${targets[@]}"
