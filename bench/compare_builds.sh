#!/usr/bin/env bash
# Side-by-side figures of two builds of the same benchmark on the same machine load: runs the
# benchmark of build A and of build B in turn, ROUNDS times (A, B, A, B, ...), and prints each
# counter's mean per build and the ratio B/A. On a shared machine only such interleaved ratios
# mean anything; say the core count and load with them (printed first). FILTER names the
# benchmark, with or without the suffix Google Benchmark adds ("/iterations:3/manual_time").
#
#   bench/compare_builds.sh BUILD_A BUILD_B BENCH FILTER ROUNDS COUNTER...
#   e.g. bench/compare_builds.sh ../base/build build bench_bios_screen BM_NoDiscScreen 5 cpu_ms_per_guest_s
set -euo pipefail
if [ $# -lt 6 ]; then
  sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'
  exit 2
fi
a="$1" b="$2" bench="$3" filter="$4" rounds="$5"
shift 5
counters=("$@")
for d in "$a" "$b"; do
  [ -x "$d/bench/$bench" ] || { echo "no benchmark $d/bench/$bench" >&2; exit 1; }
done
command -v jq >/dev/null || { echo "jq is needed to read the benchmark's figures" >&2; exit 1; }
echo "cores: $(nproc), load: $(cut -d' ' -f1-3 /proc/loadavg)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for ((i = 1; i <= rounds; i++)); do
  for side in A B; do
    dir="$a"
    [ "$side" = B ] && dir="$b"
    # The figures go to a file of their own: the programs print their own lines on stdout.
    "$dir/bench/$bench" --benchmark_filter="^${filter}(/.*)?\$" --benchmark_out="$out/$side.$i.json" \
      --benchmark_out_format=json >/dev/null 2>&1
    for c in "${counters[@]}"; do
      v="$(jq -r --arg c "$c" '[.benchmarks[] | select(.run_type != "aggregate") | .[$c] // empty] | first // empty' \
        "$out/$side.$i.json")"
      [ -n "$v" ] || { echo "round $i, build $side: no counter $c" >&2; exit 1; }
      echo "$v" >>"$out/$side.$c"
      printf 'round %d %s %-28s %s\n' "$i" "$side" "$c" "$v"
    done
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
for c in "${counters[@]}"; do
  ma="$(awk '{s += $1} END {printf "%.6g", s / NR}' "$out/A.$c")"
  mb="$(awk '{s += $1} END {printf "%.6g", s / NR}' "$out/B.$c")"
  ratio="$(awk -v x="$ma" -v y="$mb" 'BEGIN {if (x == 0) print "n/a"; else printf "%.3f", y / x}')"
  printf '%-28s A %-12s B %-12s B/A %s\n' "$c" "$ma" "$mb" "$ratio"
done
