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
  (cd "$dir" && {
    find . -mindepth 1 -type l -printf '%p link %l\n'
    find . -mindepth 1 -type d -printf '%p folder\n'
    find . -mindepth 1 ! -type l ! -type d ! -type f -printf '%p other\n'
    find . -mindepth 1 -type f -exec sha256sum {} + | sed 's/^\\\{0,1\}\([0-9a-f]*\)  \(.*\)$/\2 file \1/'
  } | LC_ALL=C sort)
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
