# bash completion for sarnmeter, sarnfile, sarnpoll and sarn-meter-sim. Installed once under
# each program's name. The options and commands are read from the program's own
# --help, so the completion knows what the installed program knows.

# The long options of the program's --help.
_sarn_options()
{
    "$1" --help 2>/dev/null | grep -oE '(^|[ ,(])--[a-z][a-z-]*' | sed 's/^[ ,(]//' | sort -u
}

# The commands: the first word of each line of the "Commands:" section.
_sarn_commands()
{
    "$1" --help 2>/dev/null |
        awk '/^Commands:/ { on = 1; next } /^[^ ]/ { on = 0 } on && /^  [a-z]/ { print $1 }' |
        sort -u
}

_sarn_tools()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --serial | --optical | --modem)
            COMPREPLY=($(compgen -f -- "${cur:-/dev/}"))
            return
            ;;
        --type)
            COMPREPLY=($(compgen -W 'optical rs485 modem' -- "$cur"))
            return
            ;;
        --phases)
            COMPREPLY=($(compgen -W '1 3' -- "$cur"))
            return
            ;;
        --model)
            COMPREPLY=($(compgen -W '1ph 3ph 3ph-old family foreign' -- "$cur"))
            return
            ;;
        --parity)
            COMPREPLY=($(compgen -W 'on off' -- "$cur"))
            return
            ;;
        --limits)
            COMPREPLY=($(compgen -W 'none old all' -- "$cur"))
            return
            ;;
        --check-speed)
            COMPREPLY=($(compgen -W 'optical rs485 off' -- "$cur"))
            return
            ;;
        --modem-result)
            COMPREPLY=($(compgen -W 'connect busy no-carrier no-dialtone no-answer error' -- "$cur"))
            return
            ;;
        --state | --transcript | --log | --password-file)
            _filedir
            return
            ;;
        --fleet)
            _filedir toml
            return
            ;;
        --info)
            COMPREPLY=($(compgen -W 'CLDME CDME C' -- "$cur"))
            return
            ;;
        --max-lines | --retry-delay | --gap | --deadline | --host-connections)
            return
            ;;
        --tcp | --phone | --init | --address | --password | --read-password | --imei | \
            --timeout | --retries | --speed-char | --clock-offset | --scripts | \
            --special-days | --lcd-entries | --config-size | --modem-delay | \
            --reaction-time | --fault)
            return
            ;;
    esac
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_sarn_options "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    # sarnpoll takes no command: every other word is an archive.
    if [[ ${1##*/} == sarnpoll ]]; then
        _filedir sbd
        return
    fi

    # The command is the first word that is neither an option nor its value.
    local i command="" words_after=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --tcp | --serial | --optical | --modem | --phone | --init | --address | \
                --password | --imei | --timeout | --retries | --type | --phases)
                ((i++))
                ;;
            -*) ;;
            *)
                if [[ -z $command ]]; then
                    command=${words[i]}
                else
                    ((words_after++))
                fi
                ;;
        esac
    done
    local commands
    commands=$(_sarn_commands "$1")
    if [[ -z $command && -n $commands ]]; then
        COMPREPLY=($(compgen -W '$commands' -- "$cur"))
        return
    fi
    case ${1##*/}:$command:$words_after in
        sarnfile:dump:0 | sarnfile:csv:0 | sarnfile:new:0)
            _filedir '@(sbd|sbn|LCD)'
            ;;
        sarnfile:csv:1)
            COMPREPLY=($(compgen -W 'current day month load events' -- "$cur"))
            ;;
        sarnmeter:read:* | sarnmeter:write:0 | sarnmeter:exec:0)
            COMPREPLY=($(compgen -W '$("$1" codes 2>/dev/null | awk "NR > 1 { print \$2 }")' -- "$cur"))
            ;;
    esac
} &&
    complete -F _sarn_tools sarnmeter sarnfile sarnpoll sarn-meter-sim
