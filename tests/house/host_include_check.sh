#!/bin/sh
# The layering check of the rooms below the front end. The front end (host/) sits on top; a
# room below it includes a host/ header only where it must call the front end, through a
# narrow header that declares just those calls, and each such include is listed with its
# reason. No room below the front end includes the game window's headers, and none but the
# launcher library includes the launcher's screens (launcher/ui/).
#
#   host_include_check.sh SOURCE_ROOT LIST
#
# LIST holds one include a line: "FILE HEADER REASON", FILE relative to SOURCE_ROOT; "#"
# starts a comment. The check fails, naming the file and line, on an include that is not
# listed, on a listed one that is gone, and on a forbidden header whether listed or not.
set -u
root=$1
list=$2

fail() { echo "host_include_check: $*" >&2; exit 1; }
[ -d "$root" ] || fail "the source tree $root is missing"
[ -f "$list" ] || fail "the list $list is missing"

rooms="runtime gpu render devices config debug state mods launcher"
# The front end's window, its VBlank work and its presentation: nothing below may reach them.
window_headers="host/game_window.h host/window_icon.h host/vblank_host.h host/present.h"

tmp=$(mktemp -d) || fail "cannot make a temporary directory"
trap 'rm -rf "$tmp"' EXIT

# Every include of a host/ or launcher/ui/ header in the rooms: "file|line|header".
present=""
for room in $rooms; do
  [ -d "$root/$room" ] && present="$present $room"
done
: > "$tmp/found"
if [ -n "$present" ]; then
  # shellcheck disable=SC2086  # the room names are words
  (cd "$root" && grep -rnE --include='*.cpp' --include='*.c' --include='*.h' --include='*.hpp' \
      --include='*.inc' '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<](host|launcher/ui)/' \
      $present) |
    awk '{
      f = $0; sub(/:.*$/, "", f)
      rest = substr($0, length(f) + 2)
      ln = rest; sub(/:.*$/, "", ln)
      h = substr(rest, length(ln) + 2)
      sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", h); sub(/[">].*$/, "", h)
      print f "|" ln "|" h
    }' | LC_ALL=C sort -t'|' -k1,1 -k2,2n > "$tmp/found"
fi

# The list: "lineno|file|header|reason".
awk '{
  line = $0; sub(/#.*$/, "", line)
  n = split(line, w, /[ \t]+/)
  k = 0
  for (i = 1; i <= n; i++) if (w[i] != "") v[++k] = w[i]
  if (k == 0) next
  reason = ""
  for (i = 3; i <= k; i++) reason = reason (i > 3 ? " " : "") v[i]
  print FNR "|" v[1] "|" (k >= 2 ? v[2] : "") "|" reason
}' "$list" > "$tmp/listed"

listname=$(basename "$list")

# One pass over both: the list's own faults, then each include of the tree against the list,
# then each listed include against the tree.
awk -F'|' -v listname="$listname" -v list="$list" -v windows="$window_headers" '
  function report(msg) { print "FAIL: " msg > "/dev/stderr"; failed = 1 }
  BEGIN { n = split(windows, w, " "); for (i = 1; i <= n; i++) window[w[i]] = 1 }
  FILENAME == ARGV[1] {
    ln = $1; f = $2; h = $3; reason = $4
    if (h == "" || reason == "")
      report(listname ":" ln ": \047" f (h == "" ? "" : " " h) "\047 has no reason; each line is FILE HEADER REASON")
    if (h in window)
      report(listname ":" ln ": " h " is a window header of the front end; no room below it may include it")
    if (h ~ /^launcher\/ui\//)
      report(listname ":" ln ": the launcher\047s screens are not listed here; only launcher/ may include " h)
    if (h == "") next
    if ((f "|" h) in listed) report(listname ": \047" f " " h "\047 is listed twice: keep one line")
    listed[f "|" h] = ln
    next
  }
  {
    f = $1; ln = $2; h = $3
    if (h ~ /^launcher\/ui\//) {
      if (f !~ /^launcher\//)
        report(f ":" ln " includes " h ": the launcher\047s screens are the launcher library\047s own")
      next
    }
    found[f "|" h] = 1
    if (h in window)
      report(f ":" ln " includes " h ", a window header of the front end: include the narrow header of what it calls (debug/frame_count.h for the frame count)")
    else if (!((f "|" h) in listed))
      report(f ":" ln " includes " h ", which " listname " does not list: call the front end through a narrow header and add the line \047" f " " h " <reason>\047 to " list ", or pass the value in")
  }
  END {
    for (k in listed) if (!(k in found)) {
      split(k, p, "|")
      report(listname ":" listed[k] " lists \047" p[1] " " p[2] "\047, which is gone from the tree: delete the line")
    }
    exit failed
  }' "$tmp/listed" "$tmp/found" || exit 1

echo "host_include_check: $(grep -c '|host/' "$tmp/found") front-end includes below host/, all listed with a reason"
