# Shared by the option tests: the long options that each source names, one per line, sorted.

# help_options CLI: the options of `CLI --help`, from its lines that start with an option.
help_options() {
    "$1" --help | sed -nE 's/^ +(-[[:alnum:]], )?(--[[:alnum:]][[:alnum:]-]*).*/\2/p' | sort -u
}

# scd_options FILE: the options of a manual page source, from the terms of its OPTIONS list.
scd_options() {
    sed -n '/^# OPTIONS$/,/^# /p' "$1" | grep '^\*-' |
        grep -oE -- '--[[:alnum:]][[:alnum:]-]*' | sort -u
}

# bash_options FILE: the options of the bash completion's `local options='...'` line.
bash_options() {
    sed -nE "s/^ *local options='(.*)'\$/\1/p" "$1" | tr ' ' '\n' | sed '/^$/d' | sort -u
}

# zsh_options FILE: every word of the zsh completion that looks like a long option.
zsh_options() {
    grep -oE -- '--[[:alnum:]][[:alnum:]-]*' "$1" | sort -u
}

# fish_options FILE: the options of fish's `complete ... -l NAME` lines.
fish_options() {
    grep -oE -- ' -l [[:alnum:]][[:alnum:]-]*' "$1" | sed 's/ -l /--/' | sort -u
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
