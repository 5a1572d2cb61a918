#!/usr/bin/env bash
# Times kzfmanual against cat and pr on a generated 200 MB raw manual, then
# against dd on inputs of every shape (the manual, the same with bare LFs,
# empty lines, page breaks, one line, nothing but CRs), and measures its peak
# resident memory on inputs of three shapes. dd, copying the same bytes
# through user memory with no other work, shows the floor for any program
# that reads and writes them itself. The timings are made twice: on the
# disk of the working directory, and on a file system in memory, where the
# kernel's copies cost least and the program's own work shows most.
#
#   bench/run.sh [BUILD_DIR] [WORK_DIR] [MEMORY_DIR]
#
# BUILD_DIR must hold kzfmanual and make_raw (configure with
# -DKZF_BUILD_BENCHMARKS=ON); it defaults to ./build. WORK_DIR, which needs
# about 1.2 GB free, defaults to a new temporary directory that is removed
# at the end. MEMORY_DIR, on a tmpfs, defaults to /dev/shm; a directory is
# made in it and removed at the end, and "none" leaves the second pass out.
# ROUNDS (default 11) sets the number of alternating rounds; PARTS (default
# "copy shapes memory") chooses what is measured; VERBOSE=1 also prints
# every time measured.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
kzfmanual=$build/kzfmanual
make_raw=$build/make_raw
rounds=${ROUNDS:-11}
parts=" ${PARTS:-copy shapes memory} "
for tool in "$kzfmanual" "$make_raw"; do
  [ -x "$tool" ] || { echo "missing $tool: build with -DKZF_BUILD_BENCHMARKS=ON" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (Debian package time)" >&2; exit 2; }

made=()
cleanup() { [ ${#made[@]} -eq 0 ] || rm -rf "${made[@]}"; }
trap cleanup EXIT
if [ -n "${2:-}" ]; then
  work=$(mkdir -p "$2" && cd "$2" && pwd)
else
  work=$(mktemp -d)
  made+=("$work")
fi
memory_root=${3:-/dev/shm}
memory=""
if [ "$memory_root" != none ]; then
  if [ "$(stat -f -c %T "$memory_root")" != tmpfs ]; then
    echo "$memory_root is not a tmpfs: give another, or none" >&2
    exit 2
  fi
  memory=$(mktemp -d "$memory_root/kzfmanual-bench.XXXXXX")
  made+=("$memory")
fi
cd "$work"

echo "making inputs in $work"
"$make_raw" manual 200000000 kzfdoc.raw
: > kzfman.raw
"$make_raw" one-line $((256 << 20)) one-line.raw
"$make_raw" crs $((128 << 20)) crs.raw
sync
wc -lc kzfdoc.raw | awk '{printf "manual: %d bytes in %d lines\n", $2, $1}'

TIMEFORMAT=%3R
# Wall seconds of one run of "$@", its output going where the command says.
seconds() { { time "$@" >/dev/null 2>&1; } 2>&1; }

run_cat() { cat kzfdoc.raw > out.cat; }
run_dd() { dd if=kzfdoc.raw of=out.dd ibs=64K obs=512K status=none; }
run_pr() { pr -l 66 -h "VOQ KZF Manual" kzfdoc.raw > out.pr; }
run_kzfmanual() { "$kzfmanual"; }

median() { tr ' ' '\n' | grep . | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# One mode in the current directory: "overwrite" lets each command overwrite
# the output its last run left, as repeated runs of `cat input > output`
# do; "fresh" removes every output before each run. The targets are set for
# the first. Each run starts after a sync, so that no run pays for writing
# back what the one before it left.
measure() {
  local mode=$1 round name
  local -A times=()
  run_cat; run_dd; run_pr; run_kzfmanual  # warm the page cache and the outputs
  for ((round = 0; round < rounds; round++)); do
    for name in cat dd pr kzfmanual; do
      [ "$mode" = fresh ] && rm -f out.cat out.dd out.pr kzf.doc
      sync
      times[$name]+="$(seconds "run_$name") "
    done
  done
  if [ -n "${VERBOSE:-}" ]; then declare -p times >&2; fi
  awk -v mode="$mode" -v c="$(median <<<"${times[cat]}")" -v d="$(median <<<"${times[dd]}")" \
    -v p="$(median <<<"${times[pr]}")" -v k="$(median <<<"${times[kzfmanual]}")" -v n="$rounds" 'BEGIN {
    targets = mode == "overwrite"
    printf "%s outputs, median wall seconds of %d alternating rounds:\n", mode, n
    printf "  cat %.3f   dd %.3f   pr %.3f   kzfmanual %.3f\n", c, d, p, k
    printf "  kzfmanual / cat = %.2f%s\n", k / c, targets ? " (target at most 1.0)" : ""
    printf "  pr / kzfmanual  = %.1f%s\n", p / k, targets ? " (target at least 10)" : ""
    printf "  pr / cat = %.1f   dd / cat = %.2f   kzfmanual / dd = %.2f\n", p / c, d / c, k / d
  }'
  rm -f out.cat out.dd out.pr kzf.doc
}

# One shape of input, in directory BASE, against dd copying as many bytes
# as the larger of the input and its manual; both write a new file in every
# round, after a sync.
shape() {  # shape BASE NAME KIND BYTES
  local dir=$1/shape-$2 name=$2 round k d
  local ks="" ds="" ratios=""
  mkdir -p "$dir"
  if [ "$3" = manual ]; then cp kzfdoc.raw "$dir/kzfdoc.raw"; else "$make_raw" "$3" "$4" "$dir/kzfdoc.raw"; fi
  : >"$dir/kzfman.raw"
  (cd "$dir" && "$kzfmanual")
  if [ "$(stat -c %s "$dir/kzf.doc")" -ge "$(stat -c %s "$dir/kzfdoc.raw")" ]; then
    mv "$dir/kzf.doc" "$dir/copy.src"
  else
    ln -f "$dir/kzfdoc.raw" "$dir/copy.src"
  fi
  for ((round = 0; round < rounds; round++)); do
    rm -f "$dir/kzf.doc" "$dir/out.dd"
    sync
    k=$(cd "$dir" && seconds "$kzfmanual")
    rm -f "$dir/kzf.doc"
    sync
    d=$(seconds dd if="$dir/copy.src" of="$dir/out.dd" ibs=64K obs=512K status=none)
    ks+="$k "
    ds+="$d "
    ratios+="$(awk -v k="$k" -v d="$d" 'BEGIN { print k / d }') "
  done
  if [ -n "${VERBOSE:-}" ]; then echo "    ratios: $ratios" >&2; fi
  printf "  %-12s %10d %9.3f %9.3f %8.2f\n" "$name" "$(stat -c %s "$dir/kzfdoc.raw")" \
    "$(median <<<"$ks")" "$(median <<<"$ds")" "$(median <<<"$ratios")"
  rm -rf "$dir"
}

shapes() {  # shapes BASE
  printf "  %-12s %10s %9s %9s %8s\n" shape "input" kzfmanual dd "k / dd"
  shape "$1" manual manual 0
  shape "$1" lf-manual lf-manual 200000000
  shape "$1" empty-lines empty-lines 20000000
  shape "$1" page-breaks page-breaks 3000000
  shape "$1" one-line one-line $((256 << 20))
  shape "$1" crs crs $((128 << 20))
}

for base in "$work" $memory; do
  echo "== on $(stat -f -c %T "$base") ($base)"
  if [[ $parts == *" copy "* ]]; then
    if [ "$base" = "$work" ]; then
      measure overwrite
      measure fresh
    else
      cp kzfdoc.raw kzfman.raw "$base"
      (cd "$base" && measure overwrite && measure fresh)
      rm -f "$base/kzfdoc.raw" "$base/kzfman.raw"
    fi
  fi
  if [[ $parts == *" shapes "* ]]; then
    echo "every shape, new outputs, medians of $rounds alternating rounds"
    echo "(targets: at most 1.2 x dd on a disk, at most 1.25 x dd in memory):"
    shapes "$base"
  fi
done

if [[ $parts == *" memory "* ]]; then
  echo "peak resident memory of kzfmanual (target at most 4096 KiB):"
  for input in kzfdoc.raw one-line.raw crs.raw; do
    mkdir -p "rss-$input"
    ln -sf "../$input" "rss-$input/kzfdoc.raw"
    : > "rss-$input/kzfman.raw"
    kib=$(cd "rss-$input" && /usr/bin/time -f %M "$kzfmanual" 2>&1 >/dev/null)
    rm -rf "rss-$input"
    printf "  %-12s %6d KiB\n" "$input" "$kib"
  done
fi
