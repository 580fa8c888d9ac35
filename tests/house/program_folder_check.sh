#!/bin/sh
# The player's program folder (build/bin/) is the same after the tests as before them.
#   program_folder_check.sh snapshot DIR LIST   writes what DIR holds into LIST
#   program_folder_check.sh compare DIR LIST    fails, naming each entry, when DIR holds other
#                                               than LIST says
# An entry is its path, its kind, and the SHA-256 of a file's bytes or a link's target: a
# copy step of the build that rewrites a file with its own bytes is no change, while a card
# written, a setting saved or a file left behind is.
set -eu
mode=$1
dir=$2
list=$3

listing() {
  [ -d "$dir" ] || return 0
  (cd "$dir" && find . -mindepth 1 | LC_ALL=C sort | while IFS= read -r p; do
    if [ -L "$p" ]; then
      printf '%s link %s\n' "$p" "$(readlink "$p")"
    elif [ -d "$p" ]; then
      printf '%s folder\n' "$p"
    elif [ -f "$p" ]; then
      printf '%s file %s\n' "$p" "$(sha256sum < "$p" | cut -d' ' -f1)"
    else
      printf '%s other\n' "$p"
    fi
  done)
}

case "$mode" in
  snapshot)
    listing > "$list.tmp"
    mv "$list.tmp" "$list"
    echo "program_folder_check: $(wc -l < "$list") entries of $dir recorded"
    ;;
  compare)
    if [ ! -f "$list" ]; then
      echo "program_folder_check: no record of $dir before the tests ($list)" >&2
      exit 1
    fi
    now=$(mktemp)
    trap 'rm -f "$now"' EXIT
    listing > "$now"
    if ! cmp -s "$list" "$now"; then
      echo "program_folder_check: the tests changed $dir (- before, + after):" >&2
      diff "$list" "$now" | sed -n 's/^< /- /p; s/^> /+ /p' >&2
      exit 1
    fi
    echo "program_folder_check: $dir is as it was before the tests"
    ;;
  *)
    echo "program_folder_check: unknown mode $mode (snapshot or compare)" >&2
    exit 2
    ;;
esac
