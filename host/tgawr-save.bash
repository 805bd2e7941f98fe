# bash completion for tgawr-save

# The words of the list $2 that begin with $3, each after $1.
_tgawr_save_words() {
    local IFS=$' \t\n'
    compgen -P "$1" -W "$2" -- "$3"
}

_tgawr_save() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    # File names may hold spaces: the replies are split at newlines only.
    local prefix='' option='' IFS=$'\n' i
    # Nothing but file names after --.
    for ((i = 1; i < COMP_CWORD; i++)); do
        if [[ ${COMP_WORDS[i]} == -- ]]; then
            COMPREPLY=($(compgen -f -- "$current"))
            return
        fi
    done
    # A value: after its option (-d DIR, -qd DIR), or after --option=,
    # which bash splits into words of its own where = breaks words.
    if [[ $current == --*=* ]]; then
        option=${current%%=*} prefix=$option= current=${current#*=}
    elif [[ $current == = && $previous == --* ]]; then
        option=$previous current=''
    elif [[ $previous == = && COMP_CWORD -ge 2 ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $previous == --* || $previous == -[!-]* ]]; then
        option=$previous
        [[ $option == -[!-]* ]] && option=-${option: -1}
    fi
    case $option in
        --out-dir|-d)
            COMPREPLY=($(compgen -P "$prefix" -d -- "$current"))
            return ;;
        --files-from)
            COMPREPLY=($(compgen -P "$prefix" -f -- "$current"))
            return ;;
        --module)
            COMPREPLY=($(compgen -P "$prefix" -f -X '!*.so' -- "$current") $(compgen -P "$prefix" -d -- "$current"))
            return ;;
        --alpha)
            COMPREPLY=($(_tgawr_save_words "$prefix" 'unassociated associated unspecified' "$current"))
            return ;;
        --jobs|-j|--gamma|--stamp-size|--max-pixels|--max-memory)
            COMPREPLY=()
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(_tgawr_save_words '' '--out-dir --jobs --files-from --null --recursive --stamp --stamp-size
            --gamma --alpha --grey --rgb --max-pixels --max-memory --no-orient --no-colour-convert --force
            --no-clobber --module --verbose --quiet --help
            --version
            -d -j -0 -r -f -n -v -q -h --' "$current"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _tgawr_save tgawr-save
