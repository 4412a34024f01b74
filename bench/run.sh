#!/usr/bin/env bash
# The benchmarks of `make bench`, run on what the Makefile has just built (this script builds
# nothing):
#   1. every bench_* executable of the build (the engine's micro benchmarks and any others);
#   2. a real tree: the Linux kernel source unpacked twice (one, two) and a third copy with a fixed
#      set of changes (three); brindlemark-cli must find nothing between one and two and exactly
#      the recorded changes between one and three, and is timed against diff -rq on both pairs;
#   3. a growth check: flat directories of 100,000 and 200,000 empty files, timed against each
#      other (twice the files should take about twice the time);
#   4. snapshots (bench/snapshot-bench.sh): recording the real tree, comparing with a snapshot,
#      the size per entry, and the growth on flat directories up to 1,000,000 files;
#   5. the tests mode, owner, group, xattrs and acl on the real tree (bench/extra-tests.sh),
#      each against the default tests;
#   6. moves and verify (bench/moves-bench.sh): --detect-moves and verify against the compares
#      they extend, on the real tree and a copy with a directory renamed.
# The unpacked and generated trees are kept in the cache directory and reused while complete.
#
# Environment: BUILD_DIR (default build), BENCH_TREES (default $BUILD_DIR/bench-trees),
# BENCH_RUNS (hyperfine runs per command, default 5), BENCH_SKIP_MICRO=1 to skip step 1.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$repo" && realpath -m "${BUILD_DIR:-build}")
bin=$build/bin
cli=$bin/brindlemark-cli
trees=$(realpath -m "${BENCH_TREES:-$build/bench-trees}")
# Another build's programs (brindlemark-cli, bench-gui-compare) to measure beside this one's.
base=${BENCH_BASELINE:+$(cd "$repo" && realpath -m "$BENCH_BASELINE")}
runs=${BENCH_RUNS:-5}
results=$build/bench-results.md
work=$build/bench-work
export LC_ALL=C

status=0
fail() {
    echo "FAIL: $*" >&2
    status=1
}
section() { printf '\n==== %s ====\n' "$*"; }

if [[ ! -x $cli ]]; then
    echo "bench/run.sh: $cli is missing; run 'make bench'" >&2
    exit 2
fi
for tool in hyperfine tar xz diff; do
    command -v "$tool" >/dev/null || {
        echo "bench/run.sh: $tool is missing; run 'make bench'" >&2
        exit 2
    }
done
mkdir -p "$trees" "$work"

# ---------------------------------------------------------------------------------------------
# 1. Benchmark executables.

micro_json=$work/bench_engine.json
if [[ ${BENCH_SKIP_MICRO:-0} != 1 ]]; then
    # GUI benchmarks need no display.
    [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]] || export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
    shopt -s nullglob
    benches=("$bin"/bench_*)
    shopt -u nullglob
    [[ ${#benches[@]} -gt 0 ]] || fail "no bench_* executable in $bin"
    for exe in "${benches[@]}"; do
        [[ -f $exe && -x $exe ]] || continue
        name=$(basename "$exe")
        section "$name"
        # Google Benchmark reads its flags from the environment too; other programs ignore these.
        # Temporary files go to a directory of their own, emptied even when a program aborts.
        rm -rf "$work/tmp"
        mkdir "$work/tmp"
        if ! TMPDIR="$work/tmp" BENCHMARK_OUT="$work/$name.json" BENCHMARK_OUT_FORMAT=json "$exe"; then
            fail "$name exited with an error"
        fi
        rm -rf "$work/tmp"
    done
fi

# ---------------------------------------------------------------------------------------------
# 2. The real tree: preparation.

shopt -s nullglob
tarballs=(/usr/src/linux-source-*.tar.xz)
shopt -u nullglob
if [[ ${#tarballs[@]} -eq 0 ]]; then
    echo "bench/run.sh: no /usr/src/linux-source-*.tar.xz; run 'make bench'" >&2
    exit 2
fi
tarball=$(printf '%s\n' "${tarballs[@]}" | sort -V | tail -n 1)
source_stamp="$(basename "$tarball") $(stat -c '%s %Y' "$tarball")"

# True when the copy `name` exists and its stamp says it was finished from `stamp`.
is_complete() { [[ -d $trees/$1 && -f $trees/.$1.done && $(cat "$trees/.$1.done") == "$2" ]]; }

unpack() {
    local name=$1
    rm -rf "${trees:?}/$name" "$trees/$name.partial" "$trees/.$name.done"
    mkdir "$trees/$name.partial"
    tar -xJf "$tarball" -C "$trees/$name.partial" --strip-components=1
    mv "$trees/$name.partial" "$trees/$name"
    printf '%s\n' "$source_stamp" >"$trees/.$name.done"
}

section "real tree: $(basename "$tarball") in $trees"
pids=()
for name in one two; do
    if is_complete "$name" "$source_stamp"; then
        echo "reusing $name"
    else
        echo "unpacking $name"
        unpack "$name" &
        pids+=($!)
    fi
done
for pid in "${pids[@]}"; do
    wait "$pid" || {
        echo "bench/run.sh: unpacking failed" >&2
        exit 2
    }
done

# The changes of `three`, made on a copy of `one`. Files are taken from the sorted list of
# non-empty regular files by index: one category per residue modulo 500, so a few hundred files
# are touched in all. Each category records the rows it must produce.
#   7    content changed, same size, modification time kept   Binary compare difference
#   107  content changed, same size, new modification time     + Modification time difference
#   207  content appended, modification time kept              File size difference, Binary ...
#   307  content appended, new modification time               all three
#   257  made read-only (when writable)                        ReadOnly attribute difference
#   457  only the modification time changed                    Modification time difference
#   407  removed                                               File path two does not exist
#   57   a new file beside it                                  File path one does not exist
# plus one removed leaf directory and one added directory with three files.
recipe="changes-v1"
three_stamp="$source_stamp $recipe"
expected_records=$trees/three.expected
new_time=981173106 # a fixed time, far from any release date

# A row of the expected output, for the sort that puts rows in the engine's order: the directory
# key, 0 for a directory pair or 1 for a file pair, the file name, the row's place in its pair,
# then the three columns.
record() { # key kind name seq col1 col2 desc
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$expected_records.partial"
}
# Splits a relative file path into key (with trailing '/', empty at the top) and name.
split_path() {
    if [[ $1 == */* ]]; then
        key=${1%/*}/
        name=${1##*/}
    else
        key=
        name=$1
    fi
}
# Changes one byte in the middle of the file, keeping its size.
flip_byte() {
    local file=$1 size offset byte
    size=$(stat -c %s "$file")
    offset=$((size / 2))
    byte=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
    if [[ $byte == 88 ]]; then byte=89; else byte=88; fi
    printf "\\x$(printf %02x "$byte")" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

make_three() {
    local copy=$trees/three.partial one=$trees/one
    rm -rf "${trees:?}/three" "$copy" "$trees/.three.done" "$expected_records" "$expected_records.partial"
    cp -a "$one" "$copy"
    : >"$expected_records.partial"

    # The removed directory: the 20th leaf directory (sorted) holding 2 to 8 non-empty regular
    # files and nothing else.
    local removed_dir
    removed_dir=$(cd "$one" && find . -mindepth 1 -printf '%h\t%y\t%s\t%P\n' | awk -F'\t' '
        { parent = $1; sub(/^\.\/?/, "", parent); entries[parent]++ }
        $2 == "f" && $3 > 0 { files[parent]++ }
        $2 == "d" { dirs[$4] = 1 }
        END { for (d in dirs) if (entries[d] == files[d] && files[d] >= 2 && files[d] <= 8) print d }' |
        sort | sed -n 20p)
    [[ -n $removed_dir ]] || {
        echo "bench/run.sh: no leaf directory to remove" >&2
        return 1
    }
    record "$removed_dir/" 0 "" 0 "----------" "three/$removed_dir" "Directory path two does not exist"
    while read -r f; do
        split_path "$removed_dir/$f"
        record "$key" 1 "$name" 0 "----------" "three/$removed_dir/$f" "File path two does not exist"
    done < <(cd "$one/$removed_dir" && find . -type f -printf '%P\n')
    rm -rf "${copy:?}/$removed_dir"

    # The added directory.
    mkdir "$copy/bench-added-dir"
    record "bench-added-dir/" 0 "" 0 "one/bench-added-dir" "----------" "Directory path one does not exist"
    for f in Alpha.txt beta.txt GAMMA_notes.txt; do
        echo "added $f" >"$copy/bench-added-dir/$f"
        record "bench-added-dir/" 1 "$f" 0 "one/bench-added-dir/$f" "----------" "File path one does not exist"
    done

    local i=0 f kind
    while read -r f; do
        kind=$((i % 500))
        i=$((i + 1))
        split_path "$f"
        local t=$copy/$f a="one/$f" b="three/$f"
        case $kind in
            7)
                flip_byte "$t"
                touch -r "$one/$f" "$t"
                record "$key" 1 "$name" 0 "$a" "$b" "Binary compare difference"
                ;;
            107)
                flip_byte "$t"
                touch -d "@$new_time" "$t"
                record "$key" 1 "$name" 0 "$a" "$b" "Modification time difference"
                record "$key" 1 "$name" 1 "$a" "$b" "Binary compare difference"
                ;;
            207)
                printf '/* changed for the benchmark */\n' >>"$t"
                touch -r "$one/$f" "$t"
                record "$key" 1 "$name" 0 "$a" "$b" "File size difference"
                record "$key" 1 "$name" 1 "$a" "$b" "Binary compare difference"
                ;;
            307)
                printf '/* changed for the benchmark */\n' >>"$t"
                touch -d "@$new_time" "$t"
                record "$key" 1 "$name" 0 "$a" "$b" "Modification time difference"
                record "$key" 1 "$name" 1 "$a" "$b" "File size difference"
                record "$key" 1 "$name" 2 "$a" "$b" "Binary compare difference"
                ;;
            257)
                if [[ $(stat -c %a "$t") =~ [2367] ]]; then
                    chmod a-w "$t"
                    record "$key" 1 "$name" 0 "$a" "$b" "ReadOnly attribute difference"
                fi
                ;;
            457)
                touch -d "@$new_time" "$t"
                record "$key" 1 "$name" 0 "$a" "$b" "Modification time difference"
                ;;
            407)
                rm "$t"
                record "$key" 1 "$name" 0 "----------" "$b" "File path two does not exist"
                ;;
            57)
                if [[ ! -e "$one/$f.bench-added" ]]; then
                    echo "added beside $name" >"$t.bench-added"
                    record "$key" 1 "$name.bench-added" 0 "one/$f.bench-added" "----------" \
                        "File path one does not exist"
                fi
                ;;
        esac
    done < <(cd "$one" && find . -type f -size +0c -not -path "./$removed_dir/*" -printf '%P\n' | sort)

    mv "$expected_records.partial" "$expected_records"
    mv "$copy" "$trees/three"
    printf '%s\n' "$three_stamp" >"$trees/.three.done"
}

if is_complete three "$three_stamp" && [[ -f $expected_records ]]; then
    echo "reusing three"
else
    echo "making three"
    make_three
fi

# Flat directories of empty files, two equal copies of each size.
make_flat() { # name count
    local name=$1 count=$2 side
    rm -rf "${trees:?}/$name" "$trees/$name.partial" "$trees/.$name.done"
    for side in one two; do
        mkdir -p "$trees/$name.partial/$side"
        (cd "$trees/$name.partial/$side" &&
            awk -v n="$count" 'BEGIN { for (i = 0; i < n; i++) printf "Entry_%07d.dat\n", (i * 7919) % n }' |
            xargs touch -d "@1500000000")
    done
    mv "$trees/$name.partial" "$trees/$name"
    echo "$count" >"$trees/.$name.done"
}
flat_counts=(100000 200000 1000000)
for count in "${flat_counts[@]}"; do
    name=flat$((count / 1000))k
    if is_complete "$name" "$count"; then
        echo "reusing $name"
    else
        echo "making $name"
        make_flat "$name" "$count"
    fi
done

# Flat directories of small files (1 to 2,000 bytes, equal times), two equal copies of each.
make_small() { # name count
    local name=$1 count=$2
    rm -rf "${trees:?}/$name" "$trees/$name.partial" "$trees/.$name.done"
    mkdir -p "$trees/$name.partial/one"
    (cd "$trees/$name.partial/one" &&
        awk -v n="$count" 'BEGIN {
            filler = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\n"
            while (length(filler) < 2000) filler = filler filler
            for (i = 0; i < n; i++) {
                name = sprintf("File_%07d.c", (i * 7919) % n)
                printf "%s", substr(filler, 1 + i % 50, 1 + (i * 31) % 2000) > name
                close(name)
            }
        }' &&
        find . -type f -print0 | xargs -0 touch -d "@1500000000")
    cp -a "$trees/$name.partial/one" "$trees/$name.partial/two"
    mv "$trees/$name.partial" "$trees/$name"
    echo "$count" >"$trees/.$name.done"
}
small_counts=(100000)
[[ ${BENCH_BIG:-0} == 1 ]] && small_counts+=(1000000)
small_names=()
for count in "${small_counts[@]}"; do
    name=small$((count / 1000))k
    small_names+=("$name")
    if is_complete "$name" "$count"; then
        echo "reusing $name"
    else
        echo "making $name"
        make_small "$name" "$count"
    fi
done
mkdir -p "$trees/empty"

# ---------------------------------------------------------------------------------------------
# 2. The real tree: correctness.

cd "$trees"
section "correctness"
files_one=$(find one -type f | wc -l)
echo "one: $files_one regular files, $(find one -type d | wc -l) directories"

# Runs the CLI, keeping its output and exit status.
run_cli() { # output-file args...
    local out=$1
    shift
    set +e
    "$cli" --no-progress "$@" >"$out"
    cli_status=$?
    set -e
}

check_crlf() { # file
    local lines crlf
    lines=$(wc -l <"$1")
    crlf=$(grep -c $'\r$' "$1" || true)
    [[ $lines == "$crlf" ]] || fail "$1: $((lines - crlf)) of $lines lines do not end with CR LF"
}

run_cli "$work/one-two.out" one two
if [[ $cli_status -ne 0 || -s $work/one-two.out ]]; then
    fail "brindlemark-cli one two: exit $cli_status, $(wc -l <"$work/one-two.out") lines (want 0, none); see $work/one-two.out"
else
    echo "ok: brindlemark-cli one two prints nothing and exits 0"
fi

# The expected rows in the engine's order: keys ascending in the name order (bytes after mapping
# A-Z to a-z, ties by plain bytes), the directory pair before its files, files in name order,
# the rows of one pair in the order of the tests.
awk -F'\t' -v OFS='\t' '{ print tolower($1), $1, $2, tolower($3), $3, $4, $5, $6, $7 }' "$expected_records" |
    sort -t $'\t' -k1,1 -k2,2 -k3,3n -k4,4 -k5,5 -k6,6n | cut -f 7- >"$work/one-three.expected"
# With --crlf the lines are the bytes the window saves: each ends with CR LF (LF alone is the
# default on Linux).
run_cli "$work/one-three.out" --crlf one three
check_crlf "$work/one-three.out"
tr -d '\r' <"$work/one-three.out" >"$work/one-three.actual"
expected_count=$(wc -l <"$work/one-three.expected")
if [[ $cli_status -ne 1 ]]; then
    fail "brindlemark-cli one three exited $cli_status (want 1)"
fi
if cmp -s "$work/one-three.expected" "$work/one-three.actual"; then
    echo "ok: brindlemark-cli one three prints exactly the $expected_count expected rows, in order"
elif cmp -s <(sort "$work/one-three.expected") <(sort "$work/one-three.actual"); then
    fail "brindlemark-cli one three: the expected rows, but out of order; diff $work/one-three.expected $work/one-three.actual"
else
    fail "brindlemark-cli one three: rows differ from the expected $expected_count (missing <, extra >):"
    diff <(sort "$work/one-three.expected") <(sort "$work/one-three.actual") | head -n 20 >&2 || true
fi
printf '  by description:\n'
cut -f 3 "$work/one-three.expected" | sort | uniq -c | sed 's/^/    /'

# Exclude patterns: the rows of one three less those of the entries left out.
check_excluded() { # description awk-condition-on-a-path pattern...
    local what=$1 cond=$2
    shift 2
    local args=()
    for p in "$@"; do args+=(--exclude "$p"); done
    awk -F'\t' "{ keep = 1; for (i = 1; i <= 2; ++i) { p = \$i; sub(/^(one|three)\//, \"\", p); if ($cond) keep = 0 } } keep" \
        "$work/one-three.expected" >"$work/one-three-$what.expected"
    run_cli "$work/one-three-$what.out" "${args[@]}" one three
    tr -d '\r' <"$work/one-three-$what.out" >"$work/one-three-$what.actual"
    if cmp -s "$work/one-three-$what.expected" "$work/one-three-$what.actual"; then
        echo "ok: brindlemark-cli ${args[*]} one three prints the $(wc -l <"$work/one-three-$what.expected") expected rows that remain"
    else
        fail "brindlemark-cli ${args[*]} one three: rows differ (missing <, extra >):"
        diff "$work/one-three-$what.expected" "$work/one-three-$what.actual" | head -n 20 >&2 || true
    fi
}
check_excluded c 'p ~ /\.c$/' '*.c'
check_excluded drivers 'p ~ /^drivers(\/|$)/' /drivers/
excluded_c=$(find one -type f -name '*.c' | wc -l)
excluded_drivers=$(find one/drivers | wc -l)
echo "excluded: $excluded_c files named *.c; $excluded_drivers entries in one/drivers, drivers/ included"

for flat in flat100k flat200k "${small_names[@]}"; do
    run_cli "$work/$flat.out" "$flat/one" "$flat/two"
    if [[ $cli_status -ne 0 || -s $work/$flat.out ]]; then
        fail "brindlemark-cli $flat/one $flat/two: exit $cli_status, $(wc -l <"$work/$flat.out") lines (want 0, none)"
    else
        echo "ok: brindlemark-cli $flat/one $flat/two prints nothing and exits 0"
    fi
done

# ---------------------------------------------------------------------------------------------
# 2 and 3. Timing.

section "timing (hyperfine, $runs runs after 1 warm-up)"
csv=$work/hyperfine.csv
no_binary=0x038E00CE
hyperfine --warmup 1 --runs "$runs" -N -i --style basic \
    --export-markdown "$results" --export-csv "$csv" \
    -n "brindlemark one two" "$cli --no-progress one two" \
    -n "diff -rq one two" "diff -rq one two" \
    -n "brindlemark one three" "$cli --no-progress one three" \
    -n "diff -rq one three" "diff -rq one three" \
    -n "brindlemark -o $no_binary one two" "$cli --no-progress -o $no_binary one two" \
    -n "brindlemark -o $no_binary one three" "$cli --no-progress -o $no_binary one three" \
    -n "brindlemark -o $no_binary --exclude '*.zz' one two" "$cli --no-progress -o $no_binary --exclude '*.zz' one two" \
    -n "brindlemark -o $no_binary --exclude '*.c' one two" "$cli --no-progress -o $no_binary --exclude '*.c' one two" \
    -n "brindlemark -o $no_binary --exclude /drivers/ one two" "$cli --no-progress -o $no_binary --exclude /drivers/ one two" \
    -n "brindlemark --exclude '*.c' one two" "$cli --no-progress --exclude '*.c' one two" \
    -n "brindlemark --exclude /drivers/ one two" "$cli --no-progress --exclude /drivers/ one two" \
    -n "brindlemark flat 100000" "$cli --no-progress flat100k/one flat100k/two" \
    -n "brindlemark flat 200000" "$cli --no-progress flat200k/one flat200k/two"

# The real time of the benchmark named $1 in the engine benchmarks' JSON output.
micro_time() {
    [[ -f $micro_json ]] || return 0
    awk -v name="$1" '
        /"name": / { current = $0; sub(/^[^:]*: "/, "", current); sub(/",?[[:space:]]*$/, "", current) }
        /"real_time": / && current == name { value = $2; sub(/,$/, "", value); print value + 0; exit }
    ' "$micro_json"
}

# ---------------------------------------------------------------------------------------------
# 4. Rounds: every command of a round runs once, one after the other, and the rounds repeat, so
# that other work on the machine weighs on both sides of a ratio alike. Each ratio is taken
# within a round; the table gives the median and the range over the rounds.

rounds=${BENCH_ROUNDS:-5}
big_rounds=${BENCH_BIG_ROUNDS:-3}
gui_runs=${BENCH_GUI_RUNS:-4}
[[ ${BENCH_BIG:-0} == 1 ]] && gui_runs=${BENCH_GUI_RUNS:-20}
floor=$bin/bench-floor
page_cache=$bin/bench-page-cache
first_byte=$bin/bench-first-byte
gui=$bin/bench-gui-compare
two_cores=(taskset -c 0,1)
for tool in "$floor" "$page_cache" "$first_byte"; do
    [[ -x $tool ]] || {
        echo "bench/run.sh: $tool is missing; run 'make bench'" >&2
        exit 2
    }
done
for tool in /usr/bin/time taskset; do
    command -v "$tool" >/dev/null || {
        echo "bench/run.sh: $tool is missing; run 'make bench'" >&2
        exit 2
    }
done
if [[ -n $base && ! -x $base/brindlemark-cli ]]; then
    echo "bench/run.sh: BENCH_BASELINE=$base holds no brindlemark-cli" >&2
    exit 2
fi

# The floor's lists: every regular file of a tree, by its relative path.
find one -type f -printf '%P\0' >"$work/linux.list"
for name in "${small_names[@]}"; do
    find "$name/one" -type f -printf '%P\0' >"$work/$name.list"
done

samples=$work/samples.tsv # name, round, seconds, peak kB, exit status
: >"$samples"
: >"$work/sample.err"
# Runs a command once, its output dropped, and records its wall time and peak memory.
sample() { # name round command...
    local name=$1 round=$2 t0 t1 code
    shift 2
    t0=$EPOCHREALTIME
    set +e
    /usr/bin/time -f %M -o "$work/time.out" "$@" >/dev/null 2>>"$work/sample.err"
    code=$?
    set -e
    t1=$EPOCHREALTIME
    printf '%s\t%s\t%s\t%s\t%s\n' "$name" "$round" "$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')" \
        "$(tail -n 1 "$work/time.out")" "$code" >>"$samples"
}
# Records the seconds to the first byte a command writes, as the sample `name`.
sample_first() { # name round command...
    local name=$1 round=$2 line
    shift 2
    line=$("$first_byte" "$@")
    printf '%s\t%s\t%s\t0\t%s\n' "$name" "$round" "$(awk '{ print $2 }' <<<"$line")" "$(awk '{ print $6 }' <<<"$line")" >>"$samples"
}
# Reads the Linux pair twice, unrecorded, after a cold run: the first read of a page that came
# back from the disk costs more than a warm one (0.37 s instead of 0.18 s for the floor), and it
# would fall on whichever sample came next.
rewarm() {
    "$floor" one two "$work/linux.list" >/dev/null 2>&1 || true
    "$floor" one two "$work/linux.list" >/dev/null 2>&1 || true
}
# Evicts the files of the named trees from the page cache, and records what stayed resident.
drop_cache() { # round tree...
    local round=$1 pids=() tree
    shift
    for tree in "$@"; do
        "$page_cache" drop "$tree" >"$work/drop.$tree.out" &
        pids+=($!)
    done
    wait "${pids[@]}"
    for tree in "$@"; do
        awk -v r="$round" '{ v = $NF; gsub(/[()%]/, "", v); print "resident after drop\t" r "\t" v "\t0\t0" }' \
            "$work/drop.$tree.out" >>"$samples"
    done
}
cli_np=("$cli" --no-progress)
base_np=("${base:-}/brindlemark-cli" --no-progress)

# The snapshot the rounds compare one with, recorded once.
"$cli" snapshot --no-progress one "$work/rounds.snapshot" >/dev/null ||
    fail "brindlemark-cli snapshot one: exit $?"

section "rounds ($rounds, the 1,000,000-entry ones $big_rounds)"
for ((r = 1; r <= rounds; r++)); do
    echo "round $r"
    sample "cli one two" $r "${cli_np[@]}" one two
    sample "cli snapshot one" $r "$cli" snapshot --no-progress one "$work/round.snapshot"
    sample "cli one.snapshot one" $r "${cli_np[@]}" "$work/rounds.snapshot" one
    sample "floor one two" $r "$floor" one two "$work/linux.list"
    sample "diff one two" $r diff -rq one two
    sample "cli one three" $r "${cli_np[@]}" one three
    sample "diff one three" $r diff -rq one three
    sample "cli -o $no_binary one two" $r "${cli_np[@]}" -o $no_binary one two
    sample "cli one two, 2 cores" $r "${two_cores[@]}" "${cli_np[@]}" one two
    sample "floor one two, 2 cores" $r "${two_cores[@]}" "$floor" one two "$work/linux.list"
    sample "cli flat100k" $r "${cli_np[@]}" flat100k/one flat100k/two
    sample "cli flat200k" $r "${cli_np[@]}" flat200k/one flat200k/two
    sample "cli small100k" $r "${cli_np[@]}" small100k/one small100k/two
    sample "floor small100k" $r "$floor" small100k/one small100k/two "$work/small100k.list"
    sample_first "first row cli one empty" $r "${cli_np[@]}" one empty
    sample_first "first row cli one three" $r "${cli_np[@]}" one three
    drop_cache $r one two
    sample "cli one two, cold" $r "${cli_np[@]}" one two
    drop_cache $r one two
    sample "floor one two, cold, 128 threads" $r "$floor" -j 128 one two "$work/linux.list"
    rewarm
    if [[ -n $base ]]; then
        sample "baseline cli one two" $r "${base_np[@]}" one two
        sample "baseline cli one two, 2 cores" $r "${two_cores[@]}" "${base_np[@]}" one two
        sample "baseline cli small100k" $r "${base_np[@]}" small100k/one small100k/two
        sample_first "baseline first row cli one empty" $r "${base_np[@]}" one empty
        drop_cache $r one two
        sample "baseline cli one two, cold" $r "${base_np[@]}" one two
        rewarm
    fi
done
for ((r = 1; r <= big_rounds; r++)); do
    echo "round $r of the 1,000,000-entry cases"
    sample "cli flat1000k" $r "${cli_np[@]}" flat1000k/one flat1000k/two
    sample "cli flat1000k against empty" $r "${cli_np[@]}" flat1000k/one empty
    if [[ ${BENCH_BIG:-0} == 1 ]]; then
        sample "cli small1000k" $r "${cli_np[@]}" small1000k/one small1000k/two
        sample "floor small1000k" $r "$floor" small1000k/one small1000k/two "$work/small1000k.list"
    fi
    if [[ -n $base ]]; then
        sample "baseline cli flat1000k" $r "${base_np[@]}" flat1000k/one flat1000k/two
        sample "baseline cli flat1000k against empty" $r "${base_np[@]}" flat1000k/one empty
    fi
done

# Exit statuses: the identical pairs exit 0, one three and a tree against an empty one exit 1.
awk -F'\t' '$1 != "resident after drop" && $5 != (($1 ~ /three|empty/) ? 1 : 0) { print $1 " (round " $2 ") exited " $5 }' \
    "$samples" >"$work/bad-status"
if [[ -s $work/bad-status ]]; then
    fail "unexpected exit statuses: $(paste -sd ';' "$work/bad-status")"
fi

# The GUI: the main window compares the 1,000,000 empty files of flat1000k/one against an empty
# folder (1,000,000 rows) again and again; first row, Results dialog and memory after each run.
gui_out=$work/gui.out
: >"$gui_out"
rm -f "$work/gui-baseline.out" "$work/gui-one-empty.out" "$work/gui-one-three.out"  # an earlier run's
if [[ -x $gui ]]; then
    section "GUI: $gui_runs compares of 1,000,000 rows"
    QT_QPA_PLATFORM=offscreen "$gui" flat1000k/one empty "$gui_runs" >"$gui_out" 2>"$work/gui.err" ||
        fail "bench-gui-compare failed; see $work/gui.err"
    cat "$gui_out"
    # The first row on a tree of ordinary directories: the Linux tree against an empty folder,
    # and against its changed copy.
    for pair in "one empty" "one three"; do
        # shellcheck disable=SC2086 # two paths
        QT_QPA_PLATFORM=offscreen "$gui" $pair 4 >"$work/gui-${pair// /-}.out" 2>>"$work/gui.err" ||
            fail "bench-gui-compare $pair failed; see $work/gui.err"
    done
    if [[ -n $base && -x $base/bench-gui-compare ]]; then
        QT_QPA_PLATFORM=offscreen "$base/bench-gui-compare" flat1000k/one empty "$gui_runs" >"$work/gui-baseline.out" 2>>"$work/gui.err" ||
            fail "the baseline bench-gui-compare failed"
        sed 's/^/baseline /' "$work/gui-baseline.out"
    fi
fi

# An awk function over v[0] to v[n - 1]: prints "median (lowest–highest)" in the printf format
# `f`, or, when `f` is empty, with as many decimals as the median's size calls for.
awk_median='function median(f,    i, j, t, med) {
    for (i = 1; i < n; i++) for (j = i; j > 0 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
    med = n % 2 ? v[(n - 1) / 2] : (v[n / 2 - 1] + v[n / 2]) / 2
    if (f == "") f = (med >= 100) ? "%.0f" : (med >= 10 ? "%.1f" : (med >= 1 ? "%.2f" : "%.3f"))
    printf f " (" f "–" f ")\n", med, v[0], v[n - 1]
}
'
# "median (min–max)" over the rounds of: the ratio of samples a to b in each round, times
# `scale` (column 3 when `field` is 3, the peak memory in MB when 4 and b is empty).
stat_row() { # a b scale field
    awk -F'\t' -v a="$1" -v b="$2" -v scale="$3" -v field="$4" "$awk_median"'
        $1 == a { va[$2] = $field }
        b != "" && $1 == b { vb[$2] = $field }
        END {
            n = 0
            for (r in va) {
                if (b == "") { v[n++] = (field == 4 ? va[r] / 1024 : va[r]) * scale }
                else if ((r in vb) && vb[r] > 0) { v[n++] = va[r] / vb[r] * scale }
            }
            if (n == 0) { print "n/a"; exit }
            median("")
        }' "$samples"
}
# A row of the table: what, goal, then the stat_row arguments for now and for the baseline.
table_row() { # text goal a b scale field [baseline-a baseline-b]
    local now before="–"
    now=$(stat_row "$3" "$4" "$5" "$6")
    if [[ -n $base && -n ${7:-} ]]; then before=$(stat_row "$7" "${8:-}" "$5" "$6"); fi
    echo "| $1 | $2 | $now | $before |"
}
# GUI figures from bench-gui-compare's lines: "median (min–max)" of a field over the runs (the
# first run, with a cold start, left out), or the ratio of the peak after the last run to the
# peak after the second.
gui_stat() { # file field [divisor]
    [[ -s $1 ]] || { echo "n/a"; return; }
    awk -v field="$2" -v div="${3:-1}" "$awk_median"'
        $2 > 1 { for (i = 1; i < NF; i++) if ($i == field) v[n++] = $(i + 1) / div }
        END {
            if (n == 0) { print "n/a"; exit }
            median("")
        }' "$1"
}
gui_growth() { # file
    [[ -s $1 ]] || { echo "n/a"; return; }
    awk '$2 == 2 { second = $10 } { last = $10; runs = $2 }
        END { if (second > 0) printf "%.2f (%d → %d MB, %d runs)\n", last / second, second / 1024, last / 1024, runs; else print "n/a" }' "$1"
}
# The GUI's time to the Results dialog against the CLI's median on the same pair.
gui_vs_cli() { # file cli-sample
    local cli_median
    cli_median=$(stat_row "$2" "" 1 3 | awk '{ print $1 }')
    [[ -s $1 && $cli_median != n/a ]] || { echo "n/a"; return; }
    awk -v c="$cli_median" "$awk_median"'$2 > 1 { v[n++] = $8 / c }
        END {
            if (n == 0) { print "n/a"; exit }
            median("%.2f")
        }' "$1"
}

{
    echo
    echo "## Ratios ($(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, $files_one files per copy, $rounds rounds, $big_rounds of the 1,000,000-entry cases)"
    echo
    echo "Median over the rounds (lowest–highest round). \"floor\" is bench-floor: stat, open, read and compare"
    echo "every file pair of the list on as many threads as CPUs, each with a descriptor table and credentials of its own, nothing"
    echo "else. Baseline: ${base:-none}."
    echo
    echo "| Measure | Goal | Now | Baseline |"
    echo "|:---|:---|:---|:---|"
    table_row "cli / floor, one two, $(nproc) CPUs" "≤ 1.3" "cli one two" "floor one two" 1 3 "baseline cli one two" "floor one two"
    table_row "cli / floor, one two, 2 cores" "≤ 1.2" "cli one two, 2 cores" "floor one two, 2 cores" 1 3 "baseline cli one two, 2 cores" "floor one two, 2 cores"
    table_row "cli / diff -rq, one two" "≤ 0.10" "cli one two" "diff one two" 1 3 "baseline cli one two" "diff one two"
    table_row "cli / diff -rq, one three" "" "cli one three" "diff one three" 1 3
    table_row "snapshot one / cli one two" "≤ 1.2" "cli snapshot one" "cli one two" 1 3
    table_row "cli one.snapshot one / cli one two" "≤ 1.0" "cli one.snapshot one" "cli one two" 1 3
    table_row "peak memory, cli one.snapshot one / cli one two" "" "cli one.snapshot one" "cli one two" 1 4
    table_row "cli -o $no_binary / diff -rq, one two" "" "cli -o $no_binary one two" "diff one two" 1 3
    table_row "cli / floor, flat 100,000 small files" "≤ 1.3" "cli small100k" "floor small100k" 1 3 "baseline cli small100k" "floor small100k"
    if [[ ${BENCH_BIG:-0} == 1 ]]; then
        table_row "cli / floor, flat 1,000,000 small files" "≤ 1.3" "cli small1000k" "floor small1000k" 1 3
        table_row "cost per entry, 1,000,000 / 100,000 small files" "≤ 1.2" "cli small1000k" "cli small100k" 0.1 3
    fi
    table_row "flat directory: 200,000 / 100,000 empty files (2 when linear)" "" "cli flat200k" "cli flat100k" 1 3
    table_row "cold cache: cli / floor on 128 threads, one two" "≤ 1.0" "cli one two, cold" "floor one two, cold, 128 threads" 1 3 "baseline cli one two, cold" "floor one two, cold, 128 threads"
    table_row "resident after the drop, % of the trees' pages" "0" "resident after drop" "" 1 3
    table_row "peak memory (MB), flat 1,000,000 identical pair" "≤ 120" "cli flat1000k" "" 1 4 "baseline cli flat1000k" ""
    table_row "seconds, flat 1,000,000 identical pair" "" "cli flat1000k" "" 1 3 "baseline cli flat1000k" ""
    table_row "seconds to the first row, cli one against an empty folder" "" "first row cli one empty" "" 1 3 "baseline first row cli one empty" ""
    table_row "seconds to the first row, cli one three" "" "first row cli one three" "" 1 3
    echo "| GUI peak memory after the last compare / after the second, 1,000,000 rows | ≤ 1.10 | $(gui_growth "$gui_out") | $(gui_growth "$work/gui-baseline.out") |"
    echo "| GUI seconds to the first row, 1,000,000 rows | < 1 | $(gui_stat "$gui_out" first) | $(gui_stat "$work/gui-baseline.out" first) |"
    echo "| GUI seconds to the first row, one against an empty folder | < 1 | $(gui_stat "$work/gui-one-empty.out" first) | |"
    echo "| GUI seconds to the first row, one three | < 1 | $(gui_stat "$work/gui-one-three.out" first) | |"
    echo "| GUI until the Results dialog / cli, 1,000,000 rows | ≤ 1.1 | $(gui_vs_cli "$gui_out" "cli flat1000k against empty") | $(gui_vs_cli "$work/gui-baseline.out" "baseline cli flat1000k against empty") |"
    for binary in 0 1; do
        seq_time=$(micro_time "BM_CompareGeneratedTree/binary:$binary/threads:1/iterations:3/real_time")
        par_time=$(micro_time "BM_CompareGeneratedTree/binary:$binary/threads:0/iterations:3/real_time")
        if [[ -n $seq_time && -n $par_time ]]; then
            echo "| engine, 100000 files, content compare $([[ $binary == 1 ]] && echo on || echo off): 1 thread / default threads (mean of 3) | | $(awk -v a="$seq_time" -v b="$par_time" 'BEGIN { printf "%.2f", a / b }') | |"
        fi
    done
} >>"$results"

# ---------------------------------------------------------------------------------------------
# Deep trees: time and peak memory at three depths (linear when each step is about 2).
section "deep trees"
{
    echo
    echo "## Deep trees (255-byte names, best of 3)"
    echo
    "$repo/bench/depth.sh" "$cli" "$trees"
} | tee -a "$results"

# 4. Snapshots (bench/snapshot-bench.sh).
# shellcheck source=bench/snapshot-bench.sh
source "$repo/bench/snapshot-bench.sh"
bench_snapshots

# 5. The tests beyond the option word, each against the default tests (bench/extra-tests.sh).
section "mode, owner, group, xattrs, acl"
"$repo/bench/extra-tests.sh" "$cli" one two >"$work/extra-tests.md" ||
    fail "bench/extra-tests.sh: a compare of one and two with them found a difference"
{
    echo
    echo "## The tests beyond the option word, on one and two"
    echo
    cat "$work/extra-tests.md"
} | tee -a "$results"

# 6. Moves and verify (bench/moves-bench.sh).
# shellcheck source=bench/moves-bench.sh
source "$repo/bench/moves-bench.sh"
bench_moves

section "results ($results)"
cat "$results"
if [[ $status -ne 0 ]]; then
    echo
    echo "bench/run.sh: some checks FAILED (see above)" >&2
fi
exit "$status"
