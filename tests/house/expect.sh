# The self-tests' verdicts on one run of a check, sourced by them: expect_failure_of wants the
# run to fail with a message that names the needle, expect_pass_of wants it to pass. A wrong
# outcome prints the case and the run's output and sets failed=1. Needs $tmp.
expect_failure_of() {  # case, needle, command...
  _case=$1
  _needle=$2
  shift 2
  if "$@" > "$tmp/out" 2>&1; then
    echo "FAIL ($_case): the check passed" >&2
    failed=1
  elif ! grep -qF -- "$_needle" "$tmp/out"; then
    echo "FAIL ($_case): the message does not name $_needle:" >&2
    cat "$tmp/out" >&2
    failed=1
  else
    echo "ok ($_case)"
  fi
}
expect_pass_of() {  # case, command...
  _case=$1
  shift
  if "$@" > "$tmp/out" 2>&1; then
    echo "ok ($_case)"
  else
    echo "FAIL ($_case): the check failed:" >&2
    cat "$tmp/out" >&2
    failed=1
  fi
}
