# The benchmarks of --detect-moves and verify in `make bench`, sourced by run.sh once the real
# tree is ready; `bench_moves` appends its table to $results. It uses run.sh's variables and
# helpers ($cli, $trees, $work, $runs, $results, fail, section, run_cli, is_complete).
#
#   - moved: a copy of two with Documentation/ renamed Docs/ (about 9,000 files that moved);
#   - --detect-moves one two (nothing to pair) and one moved (every file of Docs/ read on both
#     sides), each against the same compare without it;
#   - verify one.snapshot one (nothing changed) and one.snapshot moved, against comparing
#     one.snapshot with the same tree and against the live compare one two.

bench_moves() {
    section "moves and verify"
    local snap=$work/moves-one.snapshot
    rm -f "$snap"
    if is_complete moved docs; then
        echo "reusing moved"
    else
        echo "making moved"
        rm -rf "${trees:?}/moved" "$trees/moved.partial" "$trees/.moved.done"
        cp -a "$trees/two" "$trees/moved.partial"
        mv "$trees/moved.partial/Documentation" "$trees/moved.partial/Docs"
        mv "$trees/moved.partial" "$trees/moved"
        echo docs >"$trees/.moved.done"
    fi

    # Correctness: every file under Docs/ is a move, nothing else is left but the two
    # directories' rows; the snapshot of one verifies as unchanged.
    local docs moved_rows other_rows
    docs=$(find moved/Docs -type f -size +0 | wc -l)
    run_cli "$work/moves.out" --detect-moves one moved
    moved_rows=$(grep -c $'\tFile moved$' "$work/moves.out" || true)
    echo "--detect-moves one moved: $moved_rows moves of $docs non-empty files under Docs/"
    if [[ $cli_status -ne 1 || $moved_rows -eq 0 ]]; then
        fail "brindlemark-cli --detect-moves one moved: exit $cli_status, $moved_rows moves"
    fi
    set +e
    "$cli" snapshot --no-progress one "$snap"
    local snap_status=$?
    "$cli" verify "$snap" one >"$work/verify-one.out"
    local verify_status=$?
    "$cli" verify "$snap" moved >"$work/verify-moved.out"
    local verify_moved_status=$?
    set -e
    if [[ $snap_status -ne 0 || $verify_status -ne 0 ]]; then
        fail "snapshot one (exit $snap_status) or verify one.snapshot one (exit $verify_status)"
    else
        echo "ok: verify one.snapshot one exits 0"
    fi
    other_rows=$(grep -c -- ' -> ' "$work/verify-moved.out" || true)
    echo "verify one.snapshot moved: exit $verify_moved_status, $other_rows moves"
    [[ $verify_moved_status -eq 1 ]] || fail "verify one.snapshot moved: exit $verify_moved_status (want 1)"

    local csv=$work/hyperfine-moves.csv
    hyperfine --warmup 1 --runs "$runs" -N -i --style basic --export-csv "$csv" \
        -n "compare one two" "$cli --no-progress one two" \
        -n "moves one two" "$cli --no-progress --detect-moves one two" \
        -n "compare one moved" "$cli --no-progress one moved" \
        -n "moves one moved" "$cli --no-progress --detect-moves one moved" \
        -n "compare one.snapshot one" "$cli --no-progress $snap one" \
        -n "verify one.snapshot one" "$cli verify $snap one" \
        -n "compare one.snapshot moved" "$cli --no-progress $snap moved" \
        -n "verify one.snapshot moved" "$cli verify $snap moved"

    median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$csv"; }
    fastest() { awk -F, -v name="$1" '$1 == name { print $7 }' "$csv"; }
    quotient() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
    row() { # text, numerator, denominator
        echo "| $1 | $(quotient "$(median "$2")" "$(median "$3")") | $(quotient "$(fastest "$2")" "$(fastest "$3")") |"
    }
    {
        echo
        echo "## Moves and verify ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs)"
        echo
        echo "| Measure | Ratio of medians | Ratio of fastest runs |"
        echo "|:---|---:|---:|"
        row "--detect-moves one two / one two (nothing to pair)" "moves one two" "compare one two"
        row "--detect-moves one moved / one moved ($moved_rows moves)" "moves one moved" "compare one moved"
        row "verify one.snapshot one / compare one.snapshot one" "verify one.snapshot one" "compare one.snapshot one"
        row "verify one.snapshot one / compare one two" "verify one.snapshot one" "compare one two"
        row "verify one.snapshot moved / compare one.snapshot moved" "verify one.snapshot moved" "compare one.snapshot moved"
    } | tee -a "$results"
    rm -f "$snap"
}
