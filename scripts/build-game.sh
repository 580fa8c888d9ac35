#!/usr/bin/env bash
# Makes a player's own disc into its own native program:
#
#   bash scripts/build-game.sh DISC [--out DIR]
#
# DISC is a .cue, .bin, .iso, .img or .chd image of the game. The disc is read, never written:
# its SYSTEM.CNF names the boot executable and the stack, the executable's header the
# addresses, and the disc's serial the game's id and region. DIR (default build/games/ID, or
# for a disc without a serial build/games/NAME-XXXXXXXX, NAME from its volume id and X from
# its fingerprint, so every disc has a folder of its own; a folder made from another disc is
# refused) gets game.toml, the executable and its seed list; the
# executable is recompiled and linked with the runtime the build already made (only the game
# unit compiles), and the program goes into DIR with the BIOS beside it. The last line printed
# is the command that runs the game. Bad input gets one line and exit status 1, and nothing
# is written beside the disc.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"

usage() { echo "usage: bash scripts/build-game.sh DISC [--out DIR]" >&2; exit 2; }
disc=""
out=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --out) [[ $# -ge 2 ]] || usage; out="$2"; shift 2 ;;
    --out=*) out="${1#--out=}"; shift ;;
    -h|--help) echo "usage: bash scripts/build-game.sh DISC [--out DIR]"; exit 0 ;;
    -*) echo "build-game: unknown option $1" >&2; usage ;;
    *) [[ -z "$disc" ]] || usage; disc="$1"; shift ;;
  esac
done
[[ -n "$disc" ]] || usage

# The dependencies and a configured build tree: the first time, the whole build.
bash "$here/scripts/setup-deps.sh" >&2
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" ${CMAKE_ARGS:-} >&2
fi
cmake --build "$build" --target mkgame psx_recompile >&2

if [[ -z "$out" ]]; then
  # The default folder is named after the disc (its serial, else its volume id and
  # fingerprint), which only the disc knows; the name is letters, digits, '_' and '-'.
  name="$("$build/tools/mkgame/mkgame" "$disc" --folder-name)" || exit 1
  out="$build/games/$name"
fi
out="$(realpath -m -- "$out")"

"$build/tools/mkgame/mkgame" "$disc" --out "$out" || exit 1

# Strict first; an executable that holds data among its code (nearly every real game) is
# compiled in non-strict mode, where such places become calls into the interpreter.
generated="$build/player_game/generated"
mkdir -p "$generated"
recompile() {
  "$build/tools/recompiler/psx_recompile" --game "$out/game.toml" --out-dir "$generated" --out-stem GAME \
    --parts 8 --report "$generated/GAME_report.txt"
}
if ! recompile >"$generated/strict.log" 2>&1; then
  echo "build-game: the executable holds data among its code; compiling it in non-strict mode" >&2
  "$build/tools/mkgame/mkgame" "$disc" --out "$out" --no-strict >/dev/null || exit 1
  if ! recompile >&2; then
    echo "build-game: the recompiler could not translate this executable (see above)" >&2
    exit 1
  fi
fi

cmake -S "$here" -B "$build" -DPSX_PLAYER_GAME_TOML="$out/game.toml" -DPSX_PLAYER_GAME_DIR="$out" >&2
# The units compile side by side; the build's [N/M] lines count them off.
size="$(sed -n '1s/.* \([0-9]*\) instructions, \([0-9]*\) files.*/\1 instructions in \2 units/p' \
  "$generated/GAME_report.txt" 2>/dev/null || true)"
echo "build-game: compiling the game's code${size:+, $size}; the lines [N/M] below count them off" >&2
cmake --build "$build" --target player_game >&2

echo "build-game: the game is in $out; run it with:"
printf '%q\n' "$out/psxtrelvik"
