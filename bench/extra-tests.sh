#!/usr/bin/env bash
# What the tests beyond the option word (mode, owner, group, xattrs, acl) cost: each added to the
# default tests, and all five at once, against the default tests alone, on two equal trees, with
# the contents compared and without. Every command of a round runs once, one after the other,
# and the rounds repeat, so that other work on the machine weighs on both sides of a ratio alike;
# each ratio and difference is taken within a round. Prints a Markdown table: the median and the
# range over the rounds of the wall time against the default's, and the CPU time (user and
# system, of all threads) added per entry, over the entries of one tree.
#   bench/extra-tests.sh BRINDLEMARK_CLI ONE TWO
# Environment: BENCH_EXTRA_ROUNDS (default 5).
set -euo pipefail
export LC_ALL=C
cli=$1 one=$2 two=$3
rounds=${BENCH_EXTRA_ROUNDS:-5}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

entries=$(find "$one" | wc -l)
tests=(mode owner group xattrs acl mode,owner,group,xattrs,acl)
# The default tests, and the same without the content: the files' and the directories' lists.
declare -A files=([content]=hidden,readonly,system,mtime,content [metadata]=hidden,readonly,system,mtime,size)
dirs=hidden,readonly,system

samples=$work/samples.tsv # set, test, round, wall seconds, CPU seconds (user and system)
status=0
# Runs one compare of the two trees and records its times; it must find them equal.
sample() { # set test round file-tests dir-tests
    local t0 t1 code
    t0=$EPOCHREALTIME
    set +e
    /usr/bin/time -f '%U %S' -o "$work/time" \
        "$cli" --no-progress --compare-files "$4" --compare-dirs "$5" "$one" "$two" >"$work/out" 2>&1
    code=$?
    set -e
    t1=$EPOCHREALTIME
    if [[ $code -ne 0 || -s $work/out ]]; then
        echo "bench/extra-tests.sh: --compare-files $4 --compare-dirs $5: exit $code, $(head -c 200 "$work/out")" >&2
        status=1
    fi
    printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')" \
        "$(awk '{ print $1 + $2 }' "$work/time")" >>"$samples"
}

# One unrecorded run of each set first: the page cache and the kernel's inode and xattr caches
# warm. Each round starts one command further on, so that none is always the first or the last.
for set in content metadata; do
    sample warmup "$set" 0 "${files[$set]}" "$dirs"
done
: >"$samples"
commands=()
for set in content metadata; do
    commands+=("$set default ${files[$set]} $dirs")
    for test in "${tests[@]}"; do
        commands+=("$set $test ${files[$set]},$test $dirs,$test")
    done
done
for ((r = 1; r <= rounds; r++)); do
    for ((k = 0; k < ${#commands[@]}; k++)); do
        read -r set test file_tests dir_tests <<<"${commands[(k + r) % ${#commands[@]}]}"
        sample "$set" "$test" "$r" "$file_tests" "$dir_tests"
    done
done

# "median (min–max)" over the rounds of test against default in set: the ratio of the wall
# times, or (per_entry) the difference of the CPU times in nanoseconds per entry.
stat() { # set test per_entry
    awk -F'\t' -v set="$1" -v test="$2" -v per="$3" -v entries="$entries" '
        $1 == set && $2 == "default" { base[$3] = $4; baseCpu[$3] = $5 }
        $1 == set && $2 == test { t[$3] = $4; cpu[$3] = $5 }
        END {
            n = 0
            for (r in t) if ((r in base) && base[r] > 0) v[n++] = per ? (cpu[r] - baseCpu[r]) * 1e9 / entries : t[r] / base[r]
            for (i = 1; i < n; i++) for (j = i; j > 0 && v[j - 1] > v[j]; j--) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
            med = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
            f = per ? "%.0f" : "%.2f"
            printf f " (" f " to " f ")", med, v[0], v[n - 1]
        }' "$samples"
}
median_time() { # set field
    awk -F'\t' -v set="$1" -v field="$2" '$1 == set && $2 == "default" { v[n++] = $field }
        END {
            for (i = 1; i < n; i++) for (j = i; j > 0 && v[j - 1] > v[j]; j--) { x = v[j]; v[j] = v[j - 1]; v[j - 1] = x }
            printf "%.2f", n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
        }' "$samples"
}

echo "$entries entries in each tree, $rounds rounds. The default compare took $(median_time content 4) s ($(median_time content 5) s"
echo "of CPU) with the contents compared, $(median_time metadata 4) s ($(median_time metadata 5) s) without (medians). Time: the wall"
echo "time against the default's; CPU per entry: the CPU time (user and system, all threads) it"
echo "adds, over the entries of one tree."
echo
echo "| added to the default tests | time, contents compared | CPU ns per entry | time, contents not compared | CPU ns per entry |"
echo "|---|---:|---:|---:|---:|"
for test in "${tests[@]}"; do
    name=${test//,/, }
    [[ $test == *,* ]] && name="all five"
    echo "| $name | $(stat content "$test" 0) | $(stat content "$test" 1) | $(stat metadata "$test" 0) | $(stat metadata "$test" 1) |"
done
exit "$status"
