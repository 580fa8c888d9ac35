#!/bin/sh
# The link check of the program's stand-ins. A weak definition that does the least stands in
# for a module not built yet; if the module's library ever drops out of the link, or a
# module lands without deleting its stand-ins, the program would run on do-nothing code with
# no error. So every weak definition linked into the program must be on the allow-list, and
# no allow-listed name may have a strong definition in any of the tree's libraries.
#
#   weak_link_check.sh PROGRAM ALLOWLIST OBJECT_OR_LIBRARY...
#
# Weak definitions that are plain (in .text, .data, .bss ...) are stand-ins; inline
# functions and template instances are weak too but live in sections of their own (COMDAT),
# and are not counted.
set -u
prog=$1
list=$2
shift 2

fail() { echo "weak_link_check: $*" >&2; exit 1; }
[ -f "$prog" ] || fail "the program $prog is not built; build it first (cmake --build build)"
[ -f "$list" ] || fail "the allow-list $list is missing"
command -v nm >/dev/null 2>&1 || fail "nm (binutils) is not installed"
command -v objdump >/dev/null 2>&1 || fail "objdump (binutils) is not installed"
command -v c++filt >/dev/null 2>&1 || fail "c++filt (binutils) is not installed"

tmp=$(mktemp -d) || fail "cannot make a temporary directory"
trap 'rm -rf "$tmp"' EXIT

# Every symbol definition of the tree's objects: "kind|demangled name|archive(object)",
# kind "weak" (a plain weak definition) or "strong".
# CMake hands object lists over as one argument joined with ";".
: > "$tmp/inputs"
for arg in "$@"; do
  printf '%s\n' "$arg" | tr ';' '\n' | grep -v '^$' >> "$tmp/inputs"
done
while IFS= read -r f; do
  [ -f "$f" ] || fail "the library $f is not built; build the tree first"
  objdump -t "$f" 2>/dev/null | awk -v file="$f" '
    /^In archive / { next }
    /:[ \t]+file format / { obj = $1; sub(/:$/, "", obj); next }
    {
      if (!match($0, /^[0-9a-f]+ /)) next
      flags = substr($0, RLENGTH + 1, 7)
      rest = substr($0, RLENGTH + 9)
      split(rest, a, "\t")
      sec = a[1]
      if (sec == "*UND*" || sec == "*ABS*" || sec == "*COM*") next
      n = a[2]; sub(/^[0-9a-f]+ +/, "", n); sub(/^\.hidden /, "", n)
      c1 = substr(flags, 1, 1); c2 = substr(flags, 2, 1)
      where = (obj == file) ? file : file "(" obj ")"
      if (c2 == "w") {
        base = sec
        sub(/^\.(text|data\.rel\.ro\.local|data\.rel\.ro|data\.rel\.local|data\.rel|data|bss|rodata|tbss|tdata)/, "", base)
        if (base == "" || base == ".unlikely" || base == ".hot" || base == ".startup")
          print "weak|" n "|" where
      } else if (c1 == "g" || c1 == "u") {
        print "strong|" n "|" where
      }
    }'
done < "$tmp/inputs" > "$tmp/defs.raw"

# Demangle the names (c++filt keeps one line per input line) and drop parameter lists.
cut -d'|' -f2 "$tmp/defs.raw" | c++filt | sed -e 's/(.*$//' -e 's/\[abi:[^]]*\]//g' > "$tmp/defs.names"
cut -d'|' -f1 "$tmp/defs.raw" > "$tmp/defs.kind"
cut -d'|' -f3 "$tmp/defs.raw" > "$tmp/defs.where"
paste -d'|' "$tmp/defs.kind" "$tmp/defs.names" "$tmp/defs.where" > "$tmp/defs"

# The program's weak definitions.
nm -P --defined-only "$prog" | awk '$2 == "W" || $2 == "V" { print $1 }' | c++filt | sed -e 's/(.*$//' -e 's/\[abi:[^]]*\]//g' |
  sort -u > "$tmp/prog_weak"
# Stand-ins in the program: weak there and a plain weak definition in one of the objects.
awk -F'|' '$1 == "weak" { print $2 }' "$tmp/defs" | sort -u > "$tmp/tree_weak"
comm -12 "$tmp/prog_weak" "$tmp/tree_weak" > "$tmp/prog_standins"

# The allow-list: one name a line; "#" starts a comment.
sed -e 's/#.*$//' -e 's/[ \t]*$//' -e 's/^[ \t]*//' "$list" | grep -v '^$' > "$tmp/allow_lines"
sort "$tmp/allow_lines" | uniq -d > "$tmp/allow_dups"
sort -u "$tmp/allow_lines" > "$tmp/allow"

status=0
report() { echo "$*" >&2; status=1; }
listname=$(basename "$list")

while IFS= read -r n; do
  report "FAIL: '$n' is listed twice in $listname: keep one line."
done < "$tmp/allow_dups"

# A weak definition in the program that nobody allowed.
comm -23 "$tmp/prog_standins" "$tmp/allow" | while IFS= read -r n; do
  where=$(awk -F'|' -v n="$n" '$1 == "weak" && $2 == n { print $3 }' "$tmp/defs" | sort -u | tr '\n' ' ' | sed 's/ $//')
  echo "FAIL: the program links a weak definition of '$n' (from $where) that is not in $listname." \
    "If its module is built, delete the stand-in and include the module's header instead;" \
    "if it stands in for a module not built yet, add the line '$n' under that module's group in $list." >&2
  echo x >> "$tmp/failed"
done

# An allowed stand-in whose module has landed somewhere in the tree.
while IFS= read -r n; do
  strong=$(awk -F'|' -v n="$n" '$1 == "strong" && $2 == n { print $3 }' "$tmp/defs" | sort -u | tr '\n' ' ' | sed 's/ $//')
  if [ -n "$strong" ]; then
    weak=$(awk -F'|' -v n="$n" '$1 == "weak" && $2 == n { print $3 }' "$tmp/defs" | sort -u | tr '\n' ' ' | sed 's/ $//')
    echo "FAIL: '$n' is on the allow-list but $strong now defines it for real." \
      "Delete its weak stand-in (${weak:-none left}) and its line in $list," \
      "and make the callers include the module's header and link its library." >&2
    echo x >> "$tmp/failed"
  elif ! grep -qxF "$n" "$tmp/prog_standins"; then
    echo "FAIL: '$n' is on the allow-list but the program links no weak stand-in of it any more:" \
      "delete its line in $list." >&2
    echo x >> "$tmp/failed"
  fi
done < "$tmp/allow"

[ -f "$tmp/failed" ] && status=1
count=$(wc -l < "$tmp/prog_standins")
if [ "$status" -eq 0 ]; then
  echo "weak_link_check: $count stand-ins linked into $(basename "$prog"), all on the allow-list, none defined for real"
fi
exit $status
