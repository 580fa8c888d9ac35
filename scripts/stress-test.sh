#!/usr/bin/env bash
# Runs the test suite on a machine kept busy on purpose: as many busy-loop processes as the
# machine has cores, and scripts/test.sh (arguments passed on) three times in a row under them.
# A test that only passes on a quiet machine waits on a guess of how fast it is; this finds it.
# PSX_STRESS_RUNS changes the number of runs, PSX_STRESS_LOOPS the number of busy loops.
# Exit status 0 only when every run passed.
set -uo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cores="$(nproc 2>/dev/null || echo 2)"
loops="${PSX_STRESS_LOOPS:-$cores}"
runs="${PSX_STRESS_RUNS:-3}"

busy=()
stop_busy() {
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
trap stop_busy EXIT
trap 'exit 130' INT TERM

# Build first, on a machine not yet loaded by us: the runs below then only test.
bash "$here/scripts/build.sh" || exit 1

for _ in $(seq 1 "$loops"); do
  sh -c 'while :; do :; done' &
  busy+=("$!")
done
echo "stress: $loops busy loops on $cores cores (load now: $(cut -d' ' -f1-3 /proc/loadavg))"

failed=0
for run in $(seq 1 "$runs"); do
  start=$(date +%s)
  echo "stress: run $run of $runs started $(date -u +%H:%M:%S) (load $(cut -d' ' -f1-3 /proc/loadavg))"
  if bash "$here/scripts/test.sh" "$@"; then
    verdict="passed"
  else
    verdict="FAILED"
    failed=$((failed + 1))
  fi
  echo "stress: run $run of $runs $verdict after $(($(date +%s) - start)) s (load $(cut -d' ' -f1-3 /proc/loadavg))"
done
stop_busy
echo "stress: $((runs - failed)) of $runs runs passed under $loops busy loops"
[ "$failed" -eq 0 ]
