# Shared by the option tests: the long options that each source names, one per line, sorted.

# help_options CLI [SUBCOMMAND]: the options of `CLI --help` (or `CLI SUBCOMMAND --help`), from
# its lines that start with an option.
help_options() {
    "$1" ${2:+"$2"} --help | sed -nE 's/^ +(-[[:alnum:]], )?(--[[:alnum:]][[:alnum:]-]*).*/\2/p' |
        sort -u
}

# scd_options FILE: the options of a manual page source, from the terms of its OPTIONS list.
scd_options() {
    sed -n '/^# OPTIONS$/,/^# /p' "$1" | grep '^\*-' |
        grep -oE -- '--[[:alnum:]][[:alnum:]-]*' | sort -u
}

# bash_options FILE [SUBCOMMAND]: the options of the bash completion's `local options='...'`
# line (a subcommand's: `local SUBCOMMAND_options='...'`).
bash_options() {
    sed -nE "s/^ *local ${2:+$2_}options='(.*)'\$/\1/p" "$1" | tr ' ' '\n' | sed '/^$/d' | sort -u
}

# zsh_options FILE [SUBCOMMAND]: every word of the zsh completion that looks like a long option,
# outside the functions of the subcommands (_brindlemark_cli_NAME() { ... }), or inside the one
# of SUBCOMMAND.
zsh_options() {
    if [[ -n ${2:-} ]]; then
        sed -n "/^_brindlemark_cli_$2() {\$/,/^}\$/p" "$1"
    else
        sed '/^_brindlemark_cli_[a-z_]*() {$/,/^}$/d' "$1"
    fi | grep -oE -- '--[[:alnum:]][[:alnum:]-]*' | sort -u
}

# fish_options FILE [SUBCOMMAND]: the options of fish's `complete ... -l NAME` lines, those with
# no subcommand's condition (-n '__fish_seen_subcommand_from NAME'), or those of SUBCOMMAND.
fish_options() {
    if [[ -n ${2:-} ]]; then
        grep -e "-n '__fish_seen_subcommand_from $2'" "$1"
    else
        grep -v -e "-n '__fish_seen_subcommand_from " "$1"
    fi | grep -oE -- ' -l [[:alnum:]][[:alnum:]-]*' | sed 's/ -l /--/' | sort -u
}

# same_options WHAT EXPECTED ACTUAL: says how two lists differ; fails when they do.
same_options() {
    if [[ "$2" == "$3" ]]; then
        return 0
    fi
    echo "FAIL: $1 does not name the options of --help:"
    diff <(echo "$2") <(echo "$3") | sed -n 's/^</  missing: /p; s/^>/  not in --help: /p'
    return 1
}
