#!/bin/sh
# The tests read CI in one place (tests/support/ci.h), and none returns early as root: a test
# that cannot run as root runs its case as another user or says why.
# Usage: ci_reading_check.sh SOURCE_DIR
src="$1"
status=0
found=$(grep -rn --include='*.cpp' --include='*.h' 'getenv("CI")' "$src/tests" | grep -v '^[^:]*tests/support/ci\.h:')
if [ -n "$found" ]; then
  echo "CI is read outside tests/support/ci.h (use in_ci()):"
  echo "$found"
  status=1
fi
found=$(grep -rnE --include='*.cpp' --include='*.h' 'geteuid\(\) *== *0\) *return' "$src/tests")
if [ -n "$found" ]; then
  echo "a test returns early as root, passing what it never checked:"
  echo "$found"
  status=1
fi
[ $status -eq 0 ] && echo "ci reading: one helper, no early return as root"
exit $status
