#!/usr/bin/env bash
# The completions offer every option of --help, and the bash one completes what it should.
# Usage: completions.sh BRINDLEMARK_CLI BASH_FILE ZSH_FILE FISH_FILE
set -euo pipefail
export LC_ALL=C
source "$(dirname "$0")/options.sh"
cli=$(realpath "$1") bash_file=$(realpath "$2") zsh_file=$(realpath "$3") fish_file=$(realpath "$4")
help=$(help_options "$cli")
[[ -n "$help" ]] || { echo "FAIL: no options found in $cli --help"; exit 1; }
status=0
same_options "$bash_file" "$help" "$(bash_options "$bash_file")" || status=1
same_options "$zsh_file" "$help" "$(zsh_options "$zsh_file")" || status=1
same_options "$fish_file" "$help" "$(fish_options "$fish_file")" || status=1
# The snapshot subcommand's own options.
snapshot_help=$(help_options "$cli" snapshot)
[[ -n "$snapshot_help" ]] || { echo "FAIL: no options found in $cli snapshot --help"; exit 1; }
same_options "$bash_file (snapshot)" "$snapshot_help" "$(bash_options "$bash_file" snapshot)" ||
    status=1
same_options "$zsh_file (snapshot)" "$snapshot_help" "$(zsh_options "$zsh_file" snapshot)" ||
    status=1
same_options "$fish_file (snapshot)" "$snapshot_help" "$(fish_options "$fish_file" snapshot)" ||
    status=1
# And the verify subcommand's.
verify_help=$(help_options "$cli" verify)
[[ -n "$verify_help" ]] || { echo "FAIL: no options found in $cli verify --help"; exit 1; }
for shell in bash zsh fish; do
    file_var=${shell}_file
    same_options "${!file_var} (verify)" "$verify_help" "$("${shell}_options" "${!file_var}" verify)" ||
        status=1
done

# complete WORD...: what the bash completion offers for the last word of
# "brindlemark-cli WORD...", one per line, sorted.
complete_words() {
    bash --norc --noprofile -c '
        source "$1"; shift
        COMP_WORDS=(brindlemark-cli "$@"); COMP_CWORD=$#; COMP_LINE="${COMP_WORDS[*]}"
        COMP_POINT=${#COMP_LINE}
        _brindlemark_cli
        printf "%s\n" "${COMPREPLY[@]}"' _ "$bash_file" "$@" | sed '/^$/d' | sort
}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
mkdir -- alpha beta 'with space' -dash
touch alpine.txt beta.txt alpha.snapshot

# Each case: the words typed, the last one completed | what is offered, comma-separated.
cases=(
    "--s|--similarities,--ssh,--summary"
    "--no|--no-cross-check,--no-progress,--no-recurse"
    "-|$(echo "$help" | paste -sd ,)"
    "-o ''|"
    "--options ''|"
    "--options =|"
    "--options = ''|"
    "al|alpha,alpha.snapshot"
    "''|-dash,alpha,alpha.snapshot,beta,snapshot,verify,with space"
    "alpha w|with space"
    "alpha ''|-dash,alpha,alpha.snapshot,beta,with space"
    "sn|snapshot"
    "snapshot --h|--hash,--help"
    "snapshot --hash ''|sha256,xxh3-128"
    "snapshot --hash = s|sha256"
    "snapshot --s|--sample-seed"
    "snapshot --reuse al|alpha,alpha.snapshot,alpine.txt"
    "snapshot --reuse alpha.snapshot --verify-sample 5 al|alpha"
    "snapshot al|alpha"
    "snapshot alpha al|alpha,alpha.snapshot,alpine.txt"
    "snapshot --hash sha256 --exclude x alpha b|beta,beta.txt"
    "snapshot --hash = sha256 alpha b|beta,beta.txt"
    "snapshot alpha beta.txt ''|"
    "snapshot -- -|-dash"
    "snapshot --exclude-from al|alpha,alpha.snapshot,alpine.txt"
    "snapshot --exclude ''|"
    "-- -|-dash"
    "--summary -- --s|"
    "--format ''|csv,jsonl,status,tsv"
    "--color ''|always,auto,never"
    "--format j|jsonl"
    "--compare s|size,system"
    "--compare size,c|size,content"
    "--compare size,b|size,btime"
    "--compare-dirs =|acl,archive,atime,attributes,btime,content,group,hidden,mode,mtime,none,owner,readonly,size,system,xattrs"
    "--exclude-from al|alpha,alpha.snapshot,alpine.txt"
    "--threads ''|"
    "--exclude ''|"
    "ve|verify"
    "verify --|--format,--help,--no-progress,--progress,--threads"
    "verify --format ''|jsonl,text"
    "verify --format = j|jsonl"
    "verify al|alpha,alpha.snapshot,alpine.txt"
    "--ssh ''|"
    "--remote-cli ''|"
    "verify --threads 2 alpha.snapshot al|alpha"
    "verify alpha.snapshot alpha ''|"
    "export --f|--format"
    "export --format ''|sha256sum"
    "export --format sha256sum al|alpha,alpha.snapshot,alpine.txt"
)
for c in "${cases[@]}"; do
    words=${c%%|*} expected=${c#*|}
    eval "set -- $words"
    actual=$(complete_words "$@" | paste -sd ,)
    if [[ "$actual" != "$expected" ]]; then
        echo "FAIL: bash completion of [$words]: offered [$actual], expected [$expected]"
        status=1
    fi
done

# The other shells check their files' syntax where they are installed.
if command -v zsh >/dev/null; then zsh -n "$zsh_file" || status=1; fi
if command -v fish >/dev/null; then
    fish --no-execute "$fish_file" || status=1
    # What fish offers for the last word, as for bash: its names without their descriptions.
    fish_cases=(
        "|alpha.snapshot,alpha/,beta/,export,snapshot,verify,with space/"
        "alpha |alpha.snapshot,alpha/,beta/,with space/"
        "snapshot --h|--hash,--help"
        "snapshot --hash |sha256,xxh3-128"
        "verify --f|--format"
        "verify --format |jsonl,text"
        "--format |csv,jsonl,status,tsv"
    )
    for c in "${fish_cases[@]}"; do
        words=${c%%|*} expected=${c#*|}
        actual=$(fish --no-config -c 'source $argv[1]; complete -C "brindlemark-cli $argv[2]"' \
            "$fish_file" "$words" | cut -f1 | grep -v '^-dash' | sort | paste -sd ,)
        if [[ "$actual" != "$expected" ]]; then
            echo "FAIL: fish completion of [$words]: offered [$actual], expected [$expected]"
            status=1
        fi
    done
fi
exit $status
