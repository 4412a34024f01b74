# The snapshot benchmarks of `make bench`, sourced by run.sh once the real tree and the flat
# trees are ready; `bench_snapshots` appends its table to $results. It uses run.sh's variables
# and helpers ($cli, $bin, $trees, $work, $runs, $results, fail, section, run_cli, ratio).
#
#   - the Linux source tree: `snapshot one` against comparing one with two (default options),
#     and comparing the live tree one with its snapshot against the same; the snapshot must
#     compare with one as nothing and with three as one does; its size per entry, whole and as
#     SQLite's payload (the rows' bytes before page and cell overhead);
#   - flat directories of 100,000 and 1,000,000 empty files: snapshot and compare with the
#     snapshot, per entry;
#   - recording on 1, 4 and the default number of threads (bench_snapshot).

bench_snapshots() {
    command -v sqlite3 >/dev/null || {
        fail "sqlite3 is missing; run 'make bench'"
        return
    }
    section "snapshots"
    local snap=$work/one.snapshot flat
    rm -f "$snap"

    # A flat directory of 1,000,000 empty files, one copy (made once, kept with the others).
    if is_complete flat1000k-single 1000000; then
        echo "reusing flat1000k-single"
    else
        echo "making flat1000k-single"
        rm -rf "${trees:?}/flat1000k-single" "$trees/flat1000k-single.partial"
        mkdir -p "$trees/flat1000k-single.partial"
        (cd "$trees/flat1000k-single.partial" &&
            awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "Entry_%07d.dat\n", (i * 7919) % 1000000 }' |
            xargs touch -d "@1500000000")
        mv "$trees/flat1000k-single.partial" "$trees/flat1000k-single"
        echo 1000000 >"$trees/.flat1000k-single.done"
    fi

    # Correctness: the snapshot of one equals one, and compares with three as one does (the
    # rows name one by its recorded, absolute root).
    set +e
    "$cli" snapshot --no-progress one "$snap"
    local snap_status=$?
    set -e
    if [[ $snap_status -ne 0 ]]; then
        fail "brindlemark-cli snapshot one: exit $snap_status"
        return
    fi
    run_cli "$work/snap-one.out" "$snap" one
    if [[ $cli_status -ne 0 || -s $work/snap-one.out ]]; then
        fail "brindlemark-cli one.snapshot one: exit $cli_status, $(wc -l <"$work/snap-one.out") lines (want 0, none)"
    else
        echo "ok: brindlemark-cli one.snapshot one prints nothing and exits 0"
    fi
    run_cli "$work/snap-three.out" "$snap" three
    local snap_three_status=$cli_status
    run_cli "$work/one-three.live" one three
    if [[ $snap_three_status -ne 1 ]] ||
        ! cmp -s <(sed "s#^one/#$trees/one/#" "$work/one-three.live") "$work/snap-three.out"; then
        fail "brindlemark-cli one.snapshot three (exit $snap_three_status) differs from one three; diff $work/one-three.live $work/snap-three.out"
    else
        echo "ok: brindlemark-cli one.snapshot three prints exactly the rows of one three"
    fi

    # Size per entry.
    local bytes rows payload
    bytes=$(stat -c %s "$snap")
    rows=$(sqlite3 "$snap" "SELECT (SELECT count(*) FROM dir) + (SELECT count(*) FROM entry)")
    payload=$(sqlite3 "$snap" "SELECT sum(payload) FROM dbstat WHERE name IN ('dir', 'entry')")
    echo "snapshot of one: $bytes bytes, $rows rows"

    local csv=$work/hyperfine-snapshot.csv md=$work/hyperfine-snapshot.md
    hyperfine --warmup 1 --runs "$runs" -N -i --style basic \
        --export-csv "$csv" --export-markdown "$md" \
        -n "compare one two" "$cli --no-progress one two" \
        -n "snapshot one" "$cli snapshot --no-progress one $work/timed.snapshot" \
        -n "compare one.snapshot one" "$cli --no-progress $snap one" \
        -n "snapshot --reuse one" "$cli snapshot --no-progress --reuse $snap one $work/reused.snapshot" \
        -n "snapshot flat 100000" "$cli snapshot --no-progress flat100k/one $work/flat100k.snapshot" \
        -n "snapshot flat 1000000" "$cli snapshot --no-progress flat1000k-single $work/flat1000k.snapshot" \
        -n "compare flat100k.snapshot flat 100000" "$cli --no-progress $work/flat100k.snapshot flat100k/one" \
        -n "compare flat1000k.snapshot flat 1000000" "$cli --no-progress $work/flat1000k.snapshot flat1000k-single"
    for flat in flat100k flat1000k; do
        [[ -f $work/$flat.snapshot ]] || fail "no $work/$flat.snapshot after the timing"
    done
    # Refreshing an unchanged tree whose file data is not in memory (inodes and directories
    # stay cached), against recording it so: what --reuse saves is the reading.
    local cold_csv=$work/hyperfine-snapshot-cold.csv
    hyperfine --runs "$runs" -N -i --style basic --export-csv "$cold_csv" \
        --export-markdown "$work/hyperfine-snapshot-cold.md" --prepare "$page_cache drop one" \
        -n "snapshot one, cold" "$cli snapshot --no-progress one $work/timed.snapshot" \
        -n "snapshot --reuse one, cold" "$cli snapshot --no-progress --reuse $snap one $work/reused.snapshot"
    tail -n +2 "$cold_csv" >>"$csv"
    run_cli "$work/reused-one.out" -o 0x030E01FF "$work/reused.snapshot" one
    if [[ $cli_status -ne 0 || -s $work/reused-one.out ]]; then
        fail "brindlemark-cli reused.snapshot one: exit $cli_status, $(wc -l <"$work/reused-one.out") lines (want 0, none)"
    else
        echo "ok: the snapshot taken with --reuse compares with one as nothing, content included"
    fi

    local threads_json=$work/bench_snapshot_threads.json
    rm -rf "$work/tmp" && mkdir "$work/tmp"
    TMPDIR="$work/tmp" BENCH_SNAPSHOT_TREE="$trees/one" "$bin/bench_snapshot" \
        --benchmark_filter=BM_SnapshotThreads --benchmark_out="$threads_json" \
        --benchmark_out_format=json || fail "bench_snapshot exited with an error"
    rm -rf "$work/tmp"

    ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
    # A column of the command named $1 in hyperfine's CSV (2 the mean, 4 the median, 7 the
    # fastest run). hyperfine quotes a name that holds a comma ("snapshot one, cold"), a quote
    # in it doubled; the figures after it never are.
    snap_column() {
        awk -v name="$1" -v column="$2" '
            NR > 1 {
                rest = $0
                if (substr(rest, 1, 1) == "\"") {
                    rest = substr(rest, 2)
                    first = ""
                    while ((at = index(rest, "\"")) > 0) {
                        first = first substr(rest, 1, at - 1)
                        if (substr(rest, at + 1, 1) != "\"") {
                            rest = substr(rest, at + 1)
                            break
                        }
                        first = first "\""
                        rest = substr(rest, at + 2)
                    }
                } else {
                    at = index(rest, ",")
                    first = substr(rest, 1, at - 1)
                    rest = substr(rest, at)
                }
                if (first == name) {
                    split(substr(rest, 2), figures, ",")
                    print figures[column - 1]
                    exit
                }
            }' "$csv"
    }
    snap_median() { snap_column "$1" 4; }
    snap_fastest() { snap_column "$1" 7; }
    snap_row() { # text, numerator, denominator[, scale of the ratio]
        local scale=${4:-1}
        echo "| $1 | $(ratio "$(awk -v a="$(snap_median "$2")" -v s="$scale" 'BEGIN { print a * s }')" "$(snap_median "$3")") | $(ratio "$(awk -v a="$(snap_fastest "$2")" -v s="$scale" 'BEGIN { print a * s }')" "$(snap_fastest "$3")") |"
    }
    thread_time() {
        awk -v name="BM_SnapshotThreads/threads:$1/iterations:3/real_time" '
            /"name": / { current = $0; sub(/^[^:]*: "/, "", current); sub(/",?[[:space:]]*$/, "", current) }
            /"real_time": / && current == name { value = $2; sub(/,$/, "", value); print value + 0; exit }
        ' "$threads_json" 2>/dev/null
    }
    {
        echo
        echo "## Snapshots ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs)"
        echo
        echo "| Measure | Ratio of medians | Ratio of fastest runs |"
        echo "|:---|---:|---:|"
        snap_row "snapshot one / compare one two (goal: at most 1.2)" "snapshot one" "compare one two"
        snap_row "compare one.snapshot one / compare one two (goal: at most 1)" "compare one.snapshot one" "compare one two"
        snap_row "snapshot --reuse one / snapshot one, unchanged tree, file data not in memory (goal: at most 0.2)" "snapshot --reuse one, cold" "snapshot one, cold"
        snap_row "snapshot --reuse one / snapshot one, unchanged tree, warm" "snapshot --reuse one" "snapshot one"
        snap_row "flat, snapshot: per entry, 1,000,000 / 100,000 (goal: at most 1.5)" "snapshot flat 1000000" "snapshot flat 100000" 0.1
        snap_row "flat, compare with the snapshot: per entry, 1,000,000 / 100,000 (goal: at most 1.5)" "compare flat1000k.snapshot flat 1000000" "compare flat100k.snapshot flat 100000" 0.1
        local one_thread default_threads
        one_thread=$(thread_time 1)
        default_threads=$(thread_time 0)
        if [[ -n $one_thread && -n $default_threads ]]; then
            echo "| snapshot one, engine: 1 thread / 4 threads / default threads (mean of 3), $(awk -v a="$one_thread" -v b="$(thread_time 4)" -v c="$default_threads" 'BEGIN { printf "%.0f / %.0f / %.0f ms", a, b, c }') | $(ratio "$one_thread" "$default_threads") | |"
        fi
        echo
        echo "Snapshot of one: $rows rows (directories and entries), $bytes bytes: $(awk -v b="$bytes" -v r="$rows" 'BEGIN { printf "%.1f", b / r }') bytes per entry in the file, $(awk -v b="$payload" -v r="$rows" 'BEGIN { printf "%.1f", b / r }') bytes per entry of SQLite payload (goal: under 120)."
        echo
        cat "$md"
    } >>"$results"
}
