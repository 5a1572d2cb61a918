#!/usr/bin/env bash
# Measures the DOS program's speed in emulated processor cycles per input
# byte. DOSBox's normal core runs at a fixed 20,000 cycles a millisecond;
# where the host keeps up, wall time counts cycles. The time of an
# empty run (DOSBox starting, the program loading) is taken from that of a
# run on a 2 MB raw manual of CR LF lines:
#
#   cycles per byte = (manual run - empty run) seconds x 20,000,000 / bytes
#
#   bench/dos_cycles.sh KZFMAN.COM MAKE_RAW
#
# MAKE_RAW is the benchmarks' input generator (build/make_raw). ROUNDS
# (default 3) runs of each are made, and the medians are used. CYCLES sets
# another fixed rate: where the host does not keep up, the time DOSBox
# itself spends adds to the count, so a lower rate gives a lower figure,
# closer to the program's own.
set -euo pipefail

com=$(realpath "$1")
make_raw=$(realpath "$2")
rounds=${ROUNDS:-3}
cycles=${CYCLES:-20000}
runner=$(dirname "$(realpath "$0")")/../testing/run_in_dosbox.sh

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/empty" "$work/manual"
: >"$work/empty/kzfdoc.raw"
: >"$work/empty/kzfman.raw"
"$make_raw" manual 2000000 "$work/manual/kzfdoc.raw"
: >"$work/manual/kzfman.raw"
bytes=$(stat -c %s "$work/manual/kzfdoc.raw")

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run() {
  for _ in $(seq "$rounds"); do
    rm -f "$work/$1/kzf.doc"
    (cd "$work/$1" && KZFMANUAL_DOS_CYCLES="fixed $cycles" KZFMANUAL_DOS_SECONDS="$work/seconds" \
      sh "$runner" "$com") || { echo "the $1 run failed" >&2; exit 1; }
    cat "$work/seconds"
  done | median
}

empty=$(run empty)
manual=$(run manual)
awk -v e="$empty" -v m="$manual" -v b="$bytes" -v c="$cycles" -v size="$(stat -c %s "$com")" 'BEGIN {
  printf "empty run %.2f s, %d-byte manual %.2f s, %.1f cycles a byte; %s is %d bytes\n",
         e, b, m, (m - e) * c * 1000 / b, "KZFMAN.COM", size
}'
