#!/bin/sh
# The program-folder check must fail, naming the entry, on each change a test could make to
# the player's folder, and pass when the folder is as it was (a file rewritten with its own
# bytes included). Runs on a small folder of its own.
set -u
here=$(dirname "$0")
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
. "$here/expect.sh"

fresh() {  # a small program folder and its record
  rm -rf "$tmp/bin" "$tmp/list"
  mkdir -p "$tmp/bin/bios" "$tmp/bin/assets"
  printf 'program' > "$tmp/bin/psxtrelvik"
  printf 'bios' > "$tmp/bin/bios/openbios.bin"
  printf 'card' > "$tmp/bin/card1.mcd"
  ln -s /usr/bin/xdelta3 "$tmp/bin/xdelta3"
  sh "$here/program_folder_check.sh" snapshot "$tmp/bin" "$tmp/list" > /dev/null
}
check() { sh "$here/program_folder_check.sh" compare "$tmp/bin" "$tmp/list"; }

# case | the change | the entry the message names
while IFS='|' read -r name change needle; do
  fresh
  (cd "$tmp/bin" && eval "$change")
  expect_failure_of "$name" "$needle" check
done <<'EOF'
a card written|printf 'card, one more boot' > card1.mcd|+ ./card1.mcd file
a new card|printf 'card' > card2.mcd|+ ./card2.mcd
settings saved|printf '[video]\n' > settings.toml|+ ./settings.toml
a folder left behind|mkdir -p mods && printf 'x' > mods/state.toml|+ ./mods/state.toml
a file removed|rm bios/openbios.bin|- ./bios/openbios.bin
a link pointed elsewhere|ln -sf /bin/true xdelta3|+ ./xdelta3 link /bin/true
EOF

fresh
expect_pass_of "unchanged" check
fresh
cp "$tmp/bin/card1.mcd" "$tmp/card" && cp "$tmp/card" "$tmp/bin/card1.mcd" && touch "$tmp/bin/psxtrelvik"
expect_pass_of "rewritten with its own bytes" check
rm -f "$tmp/list"
expect_failure_of "no record" "no record" check

exit "$failed"
