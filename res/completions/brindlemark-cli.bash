# bash completion for brindlemark-cli                              -*- shell-script -*-
# Self-contained: needs no helper of the bash-completion package, so sourcing it is enough.

# brindlemark-cli snapshot [OPTION]... ROOT FILE
_brindlemark_cli_snapshot() {
    local snapshot_options='--hash --exclude --include --exclude-from --reuse --verify-sample --sample-seed --progress --no-progress --help'

    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == '=' ]]; then
        cur=''
    elif [[ $prev == '=' ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        --hash) COMPREPLY=($(compgen -W 'xxh3-128 sha256' -- "$cur")); return ;;
        --exclude | --include | --verify-sample | --sample-seed) return ;; # a pattern, a number
        --exclude-from | --reuse)
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
    esac

    # The operands before this word: after "--" every word, before it the words that are
    # neither options nor their values.
    local i operands=0 dashes=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        if ((dashes)); then
            operands=$((operands + 1))
            continue
        fi
        case ${COMP_WORDS[i]} in
            --) dashes=1 ;;
            --hash | --exclude | --include | --exclude-from | --reuse | --verify-sample | --sample-seed)
                # Its value, after an "=" of its own where it was given as --hash=NAME.
                [[ ${COMP_WORDS[i + 1]} == = ]] && i=$((i + 1))
                i=$((i + 1))
                ;;
            -*) ;;
            *) operands=$((operands + 1)) ;;
        esac
    done
    if ((!dashes)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$snapshot_options" -- "$cur"))
        return
    fi
    # ROOT is a directory, FILE the snapshot to write: any file name.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    case $operands in
        0) COMPREPLY=($(compgen -d -- "$cur")) ;;
        1) COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

# brindlemark-cli verify [OPTION]... SNAPSHOT [ROOT]
_brindlemark_cli_verify() {
    local verify_options='--format --threads --progress --no-progress --help'

    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    if [[ $cur == '=' ]]; then
        cur=''
    elif [[ $prev == '=' ]]; then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    case $prev in
        --format) COMPREPLY=($(compgen -W 'text jsonl' -- "$cur")); return ;;
        --threads) return ;; # a number
    esac

    # The operands before this word, as for snapshot.
    local i operands=0 dashes=0
    for ((i = 2; i < COMP_CWORD; i++)); do
        if ((dashes)); then
            operands=$((operands + 1))
            continue
        fi
        case ${COMP_WORDS[i]} in
            --) dashes=1 ;;
            --format | --threads)
                [[ ${COMP_WORDS[i + 1]} == = ]] && i=$((i + 1))
                i=$((i + 1))
                ;;
            -*) ;;
            *) operands=$((operands + 1)) ;;
        esac
    done
    if ((!dashes)) && [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$verify_options" -- "$cur"))
        return
    fi
    # SNAPSHOT is a snapshot file of any name, ROOT a directory.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    case $operands in
        0) COMPREPLY=($(compgen -f -- "$cur")) ;;
        1) COMPREPLY=($(compgen -d -- "$cur")) ;;
    esac
}

_brindlemark_cli() {
    # A subcommand, named first, completes its own options and operands.
    if ((COMP_CWORD > 1)); then
        case ${COMP_WORDS[1]} in
            snapshot) _brindlemark_cli_snapshot; return ;;
            verify) _brindlemark_cli_verify; return ;;
        esac
    fi

    local options='--options --compare --compare-files --compare-dirs --no-cross-check --no-recurse --similarities --detect-moves --threads --exclude --include --exclude-from --exclude-per-directory --time-tolerance --ignore-hour-shift --format --name-only --null --lf --crlf --color --csv-formula-guard --relative --quiet --summary --progress --no-progress --ssh --remote-cli --help --version'

    local cur=${COMP_WORDS[COMP_CWORD]} prev=''
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # Bash splits "--options=WORD" at the "=" into "--options" "=" "WORD".
    if [[ $cur == '=' ]]; then
        cur=''
    elif [[ $prev == '=' ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi

    # export --format sha256sum SNAPSHOT: its own options, then the snapshot.
    if ((COMP_CWORD > 1)) && [[ ${COMP_WORDS[1]} == export ]]; then
        case $prev in
            --format) COMPREPLY=($(compgen -W 'sha256sum' -- "$cur")); return ;;
        esac
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W '--format --help' -- "$cur"))
        else
            compopt -o filenames 2>/dev/null
            local IFS=$'\n'
            COMPREPLY=($(compgen -f -- "$cur"))
        fi
        return
    fi

    # The value of an option that takes one. An option with a fixed set of values lists them:
    #   --name) COMPREPLY=($(compgen -W 'one two' -- "$cur")); return ;;
    case $prev in
        -o | --options) return ;; # the option word: any number
        --threads | --time-tolerance | --exclude | --include) return ;; # a number, a pattern
        --ssh | --remote-cli) return ;; # a command line, a program on another host
        --compare | --compare-files | --compare-dirs)
            # A comma-separated list: complete the name after the last comma.
            local done=${cur%"${cur##*,}"}
            local names='size content mtime atime btime attributes readonly hidden system archive mode owner group xattrs acl none'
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

    # PATH_ONE and PATH_TWO are directories or snapshot files (named *.snapshot here); the first
    # word may be a subcommand.
    compopt -o filenames 2>/dev/null
    local IFS=$'\n'
    COMPREPLY=($(compgen -d -- "$cur") $(compgen -f -X '!*.snapshot' -- "$cur"))
    if ((COMP_CWORD == 1)); then
        COMPREPLY+=($(compgen -W $'snapshot\nverify' -- "$cur"))
    fi
}
complete -F _brindlemark_cli brindlemark-cli
