# bash completion for tgawr-save
_tgawr_save() {
    local current previous
    current=${COMP_WORDS[COMP_CWORD]}
    previous=${COMP_WORDS[COMP_CWORD-1]}
    case $previous in
        --out-dir|-d)
            COMPREPLY=($(compgen -d -- "$current"))
            return ;;
        --module)
            COMPREPLY=($(compgen -f -X '!*.so' -- "$current") $(compgen -d -- "$current"))
            return ;;
        --alpha)
            COMPREPLY=($(compgen -W 'unassociated associated unspecified' -- "$current"))
            return ;;
        --jobs|-j|--gamma|--stamp-size|--max-pixels|--max-memory)
            return ;;
    esac
    if [[ $current == -* ]]; then
        COMPREPLY=($(compgen -W '--out-dir --jobs --stamp --stamp-size --gamma --alpha --grey --rgb
            --max-pixels --max-memory --no-orient --force --no-clobber --module --verbose --quiet --help
            --version' -- "$current"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$current"))
}
complete -o filenames -F _tgawr_save tgawr-save
