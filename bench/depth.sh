#!/usr/bin/env bash
# Deep trees: two copies of a chain of DEPTH directories with one file at the bottom, for depths
# of 1,000, 2,000 and 4,000 (BENCH_DEPTHS to choose others) and names of 255 bytes
# (BENCH_NAME_LENGTH to choose another length: 1 for chains of short names). Prints the time and
# the peak memory of brindlemark-cli for each, the growth from one depth to the next, which is
# about 2 when the cost is linear in the tree, and the time against --threads 1 in the same
# rounds, which stays near 1 when the threads cost nothing where there is nothing to share out.
# Usage: bench/depth.sh CLI TREES_DIR
set -euo pipefail
cli=$1
trees=$2
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
depths=${BENCH_DEPTHS:-1000 2000 4000}
length=${BENCH_NAME_LENGTH:-255}
echo "| depth | time [s] | peak memory [MB] | time / previous | memory / previous | time / --threads 1 |"
echo "|---:|---:|---:|---:|---:|---:|"
prev_t="" prev_m=""
# The best of three runs of the CLI with the arguments given: "time peak-KB".
best_of_3() {
    local best_t="" best_m="" out t m
    for run in 1 2 3; do
        # Size and content only: the two copies were made at different times.
        out=$( { /usr/bin/time -f "%e %M" "$cli" "$@" -o 0x03800180 "$dir/one" "$dir/two" >/dev/null; } 2>&1 )
        read -r t m <<<"$out"
        if [[ -z $best_t ]] || awk "BEGIN{exit !($t < $best_t)}"; then best_t=$t; fi
        if [[ -z $best_m ]] || (( m < best_m )); then best_m=$m; fi
    done
    echo "$best_t $best_m"
}
for depth in $depths; do
    dir=$trees/deep-$depth
    [[ $length == 255 ]] || dir=$trees/deep-$depth-n$length
    [[ -f $dir/.complete ]] || { rm -rf "$dir"; python3 "$here/tools/make-deep-tree.py" "$dir" "$depth" "$length"; touch "$dir/.complete"; }
    read -r best_t best_m < <(best_of_3)
    read -r one_t _ < <(best_of_3 --threads 1)
    mb=$(awk "BEGIN{printf \"%.1f\", $best_m/1024}")
    rt="" rm=""
    if [[ -n $prev_t ]]; then
        rt=$(awk "BEGIN{printf \"%.2f\", $best_t/$prev_t}")
        rm=$(awk "BEGIN{printf \"%.2f\", $best_m/$prev_m}")
    fi
    r1=$(awk "BEGIN{printf \"%.2f\", $best_t/($one_t > 0 ? $one_t : 0.01)}")
    echo "| $depth | $best_t | $mb | $rt | $rm | $r1 |"
    prev_t=$best_t prev_m=$best_m
done
