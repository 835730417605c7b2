# bash completion for veldra and veldra-scalesim. The subcommands and
# options come from the program's own --help, so they never fall behind it.

# The words of a --help section ("Subcommands:", "Options:") that start its
# entries, e.g. "send-plu" or "-h,--help".
_veldra_help_entries() {
    local program=$1 section=$2
    shift 2
    "$program" "$@" --help 2>/dev/null | awk -v section="$section" '
        /^[^ ].*:$/ { inside = ($0 == section); next }
        inside && /^  [^ ]/ { print $1 }
        inside && /^$/ { inside = 0 }'
}

_veldra_options() {
    _veldra_help_entries "$@" | tr ',' '\n' | grep -e '^-'
}

_veldra() {
    local program=${COMP_WORDS[0]} current=${COMP_WORDS[COMP_CWORD]}
    local previous=${COMP_WORDS[COMP_CWORD - 1]} word subcommand="" i
    COMPREPLY=()
    case $previous in
        --workdir) COMPREPLY=($(compgen -d -- "$current")); return ;;
        --ips | --prekey | --print-format | --report-reply | --transactions)
            COMPREPLY=($(compgen -f -- "$current")); return ;;
        --faults | --duration | --count | --http) return ;;
    esac
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
            --workdir) i=$((i + 1)) ;;
            -*) ;;
            *) subcommand=$word; break ;;
        esac
    done
    local candidates
    if [[ $current == -* ]]; then
        if [ -n "$subcommand" ]; then
            candidates="$(_veldra_options "$program" Options: "$subcommand") --workdir --json --raw"
        else
            candidates=$(_veldra_options "$program" Options:)
        fi
    elif [ -z "$subcommand" ]; then
        candidates=$(_veldra_help_entries "$program" Subcommands:)
        if [ -z "$candidates" ]; then
            # veldra-scalesim: its positionals are addresses or files.
            COMPREPLY=($(compgen -f -- "$current"))
            return
        fi
    else
        COMPREPLY=($(compgen -f -- "$current"))
        return
    fi
    COMPREPLY=($(compgen -W "$candidates" -- "$current"))
}
complete -F _veldra veldra veldra-scalesim
