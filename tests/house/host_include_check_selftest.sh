#!/bin/sh
# The layering check must fail, naming the file and line, on each fault it exists for. Each
# case runs it on a copy of the rooms with one change made to the copy (the sources stay as
# they are): an include of the window's VBlank header added to a device, an unlisted front-end
# header, a listed include that is gone, a window header put on the list, a line without a
# reason, and the launcher's screens reached from below. The copy as it is, and the launcher
# library including its own screens, pass.
#
#   host_include_check_selftest.sh SOURCE_ROOT LIST
set -u
root=$1
list=$2
here=$(dirname "$0")
check="$here/host_include_check.sh"
rooms="runtime gpu render devices config debug state mods launcher"

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0

# One copy of the rooms in $tmp/tree; each case changes a file or two of it (and the copy of
# the list), and fresh puts them back before the next.
mkdir -p "$tmp/tree"
for room in $rooms; do
  [ -d "$root/$room" ] && cp -R "$root/$room" "$tmp/tree/$room"
done
touched=""
fresh() {
  for f in $touched; do
    if [ -f "$root/$f" ]; then cp "$root/$f" "$tmp/tree/$f"; else rm -f "$tmp/tree/$f"; fi
  done
  touched=""
  cp "$list" "$tmp/list.txt"
}
# Puts a line in front of a file of the copy.
prepend() {  # file, line
  touched="$touched $1"
  { printf '%s\n' "$2"; cat "$tmp/tree/$1"; } > "$tmp/edit" && mv "$tmp/edit" "$tmp/tree/$1"
}
. "$here/expect.sh"
expect_failure() { expect_failure_of "$1" "$2" sh "$check" "$tmp/tree" "$tmp/list.txt"; }
expect_pass() { expect_pass_of "$1" sh "$check" "$tmp/tree" "$tmp/list.txt"; }

device=$(cd "$root" && ls devices/*.cpp | head -n 1)
[ -n "$device" ] || { echo "FAIL: no devices/ source to make the fixture from" >&2; exit 1; }
# The first listed include, for the cases that remove or repeat one.
first=$(sed -e 's/#.*$//' -e '/^[ \t]*$/d' "$list" | head -n 1)
first_file=$(printf '%s\n' "$first" | awk '{ print $1 }')
first_header=$(printf '%s\n' "$first" | awk '{ print $2 }')

fresh
expect_pass "the rooms as they are"

fresh
prepend "$device" '#include "host/vblank_host.h"'
expect_failure "a device includes the VBlank header" "$device:1 includes host/vblank_host.h"

fresh
prepend "$device" '#include "host/psx_netplay.h"'
expect_failure "an unlisted front-end header" "$device:1 includes host/psx_netplay.h, which"

fresh
touched="$first_file"
grep -vF "#include \"$first_header\"" "$root/$first_file" > "$tmp/tree/$first_file"
expect_failure "a listed include is gone" "lists '$first_file $first_header', which is gone"

fresh
prepend "$device" '#include "host/vblank_host.h"'
echo "$device host/vblank_host.h the frame count" >> "$tmp/list.txt"
expect_failure "a window header on the list" "host/vblank_host.h is a window header"

fresh
prepend "$device" '#include "host/netplay_hooks.h"'
echo "$device host/netplay_hooks.h" >> "$tmp/list.txt"
expect_failure "a line without a reason" "'$device host/netplay_hooks.h' has no reason"

fresh
echo "$first" >> "$tmp/list.txt"
expect_failure "a line listed twice" "'$first_file $first_header' is listed twice"

fresh
prepend "$device" '#include "launcher/ui/launcher_imgui.h"'
expect_failure "a device includes the launcher's screens" "$device:1 includes launcher/ui/launcher_imgui.h"

fresh
mkdir -p "$tmp/tree/launcher"
touched="launcher/house_entry.cpp"
printf '#include "launcher/ui/launcher_imgui.h"\n' > "$tmp/tree/launcher/house_entry.cpp"
expect_pass "the launcher library includes its own screens"

exit $failed
