#!/usr/bin/env bash
# Deep trees: two copies of a chain of DEPTH directories with 255-byte names and one file at the
# bottom, for depths of 1,000, 2,000 and 4,000 (BENCH_DEPTHS to choose others). Prints the time
# and the peak memory of brindlemark-cli for each, and the growth from one depth to the next,
# which is about 2 when the cost is linear in the tree.
# Usage: bench/depth.sh CLI TREES_DIR
set -euo pipefail
cli=$1
trees=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
depths=${BENCH_DEPTHS:-1000 2000 4000}
echo "| depth | time [s] | peak memory [MB] | time / previous | memory / previous |"
echo "|---:|---:|---:|---:|---:|"
prev_t="" prev_m=""
for depth in $depths; do
    dir=$trees/deep-$depth
    [[ -f $dir/.complete ]] || { rm -rf "$dir"; python3 "$here/tools/make-deep-tree.py" "$dir" "$depth"; touch "$dir/.complete"; }
    # Size and content only: the two copies were made at different times.
    best_t="" best_m=""
    for run in 1 2 3; do
        out=$( { /usr/bin/time -f "%e %M" "$cli" -o 0x03800180 "$dir/one" "$dir/two" >/dev/null; } 2>&1 )
        read -r t m <<<"$out"
        if [[ -z $best_t ]] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
        if [[ -z $best_m ]] || (( m < best_m )); then best_m=$m; fi
    done
    mb=$(awk "BEGIN{printf \"%.1f\", $best_m/1024}")
    rt="" rm=""
    if [[ -n $prev_t ]]; then
        rt=$(awk "BEGIN{printf \"%.2f\", $best_t/$prev_t}")
        rm=$(awk "BEGIN{printf \"%.2f\", $best_m/$prev_m}")
    fi
    echo "| $depth | $best_t | $mb | $rt | $rm |"
    prev_t=$best_t prev_m=$best_m
done
