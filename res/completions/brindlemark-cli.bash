# bash completion for brindlemark-cli                              -*- shell-script -*-
# Self-contained: needs no helper of the bash-completion package, so sourcing it is enough.

_brindlemark_cli() {
    local options='--options --compare --compare-files --compare-dirs --no-cross-check --no-recurse --similarities --threads --exclude --include --exclude-from --exclude-per-directory --time-tolerance --ignore-hour-shift --format --name-only --null --lf --crlf --color --csv-formula-guard --relative --quiet --summary --progress --no-progress --help --version'

    local cur=${COMP_WORDS[COMP_CWORD]} prev=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # Bash splits "--options=WORD" at the "=" into "--options" "=" "WORD".
    if [[ $cur == '=' ]]; then
        cur=''
    elif [[ $prev == '=' ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # The value of an option that takes one. An option with a fixed set of values lists them:
    #   --name) COMPREPLY=($(compgen -W 'one two' -- "$cur")); return ;;
    case $prev in
        -o | --options) return ;; # the option word: any number
        --threads | --time-tolerance | --exclude | --include) return ;; # a number, a pattern
        --compare | --compare-files | --compare-dirs)
            # A comma-separated list: complete the name after the last comma.
            local done=${cur%"${cur##*,}"}
            local names='size content mtime atime ctime attributes readonly hidden system archive mode owner group xattrs acl none'
            COMPREPLY=($(compgen -P "$done" -W "$names" -- "${cur##*,}"))
            compopt -o nospace 2>/dev/null
            return
            ;;
        --format) COMPREPLY=($(compgen -W 'tsv csv jsonl status' -- "$cur")); return ;;
        --color) COMPREPLY=($(compgen -W 'never always auto' -- "$cur")); return ;;
        --exclude-from)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac

    local i
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && break
    done
    # Before "--", a word that starts with "-" is an option.
    if ((i == COMP_CWORD)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi

    # PATH_ONE and PATH_TWO are directories.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur"))
}
complete -F _brindlemark_cli brindlemark-cli
