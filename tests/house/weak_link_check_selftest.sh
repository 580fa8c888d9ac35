#!/bin/sh
# The link check must fail, naming the symbol, on each fault it exists for: a weak
# definition nobody listed, a listed name with no stand-in left, and a listed name that an
# object of the tree defines for real. Arguments as for weak_link_check.sh, then the C++
# compiler that makes the object with the real definition.
set -u
prog=$1
list=$2
shift 2
here=$(dirname "$0")
cxx=""
for a in "$@"; do cxx=$a; done  # the last argument
n=$(($# - 1))
inputs=""
i=0
for a in "$@"; do
  i=$((i + 1))
  [ "$i" -le "$n" ] && inputs="$inputs;$a"
done

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failed=0
. "$here/expect.sh"
expect_failure() {  # name, needle, allow-list, extra inputs
  # shellcheck disable=SC2086  # the extra inputs are words
  expect_failure_of "$1" "$2" sh "$here/weak_link_check.sh" "$prog" "$3" "$inputs" $4
}

# A stand-in of the program left off the list. Once every module has landed the program has
# no stand-in left: the faults are then shown on a small program of one weak stand-in.
first=$(sed -e 's/#.*$//' -e '/^[ \t]*$/d' "$list" | head -n 1)
if [ -z "$first" ]; then
  first=house_selftest_weak_standin
  printf '__attribute__((weak)) int %s = 0;\nint main() { return %s; }\n' "$first" "$first" > "$tmp/weak.cpp"
  if ! "$cxx" -c "$tmp/weak.cpp" -o "$tmp/weak.o" || ! "$cxx" "$tmp/weak.o" -o "$tmp/weak_prog"; then
    echo "FAIL: cannot build the fixture program with $cxx" >&2
    exit 1
  fi
  prog=$tmp/weak_prog
  inputs="$inputs;$tmp/weak.o"
  echo "$first" > "$tmp/list.txt"
  list=$tmp/list.txt
fi
grep -vxF "$first" "$list" > "$tmp/missing.txt"
expect_failure "unlisted weak definition" "weak definition of '$first'" "$tmp/missing.txt" ""

# A listed name with no stand-in.
{ cat "$list"; echo "house_selftest_no_such_standin"; } > "$tmp/stale.txt"
expect_failure "stale line" "'house_selftest_no_such_standin' is on the allow-list but the program links no weak stand-in" \
  "$tmp/stale.txt" ""

# A listed name that some object now defines for real.
printf 'void %s(void) {}\n' "$first" > "$tmp/real.cpp"
if "$cxx" -c "$tmp/real.cpp" -o "$tmp/real.o"; then
  expect_failure "real definition" "'$first' is on the allow-list but $tmp/real.o now defines it for real" "$list" \
    "$tmp/real.o"
else
  echo "FAIL: cannot compile the fixture with $cxx" >&2
  failed=1
fi
exit $failed
