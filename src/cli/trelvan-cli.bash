# bash completion for trelvan-cli                                   -*- shell-script -*-

_trelvan_cli()
{
    local cur prev words cword
    _init_completion -n =: || return

    local commands="read write copy compare info convert rescue archive vdisk"
    local options="--exact --fast --verify --format --medium --member --drive --copies
        --codepage --yes --on-error --explain --passes --free --map --save-every --also --picture --name
        --rescue --quiet --json --help --version"

    case $prev in
        --verify)
            COMPREPLY=($(compgen -W "none standard extended" -- "$cur"))
            return ;;
        --format)
            COMPREPLY=($(compgen -W "raw vmdisk imd" -- "$cur"))
            return ;;
        --medium)
            COMPREPLY=($(compgen -W "360K 720K 1.2M 1.44M 1.68M" -- "$cur"))
            return ;;
        --on-error)
            COMPREPLY=($(compgen -W "ask abort ignore retry=" -- "$cur"))
            [[ $COMPREPLY == *= ]] && compopt -o nospace
            return ;;
        --drive)
            if [[ $cur == [AaBb]=* ]]; then
                local letter=${cur%%=*}
                cur=${cur#*=}
                _filedir
                COMPREPLY=("${COMPREPLY[@]/#/$letter=}")
            else
                COMPREPLY=($(compgen -W "A= B=" -- "$cur"))
                compopt -o nospace
            fi
            return ;;
        --also)
            COMPREPLY=($(compgen -W "A: B:" -- "$cur"))
            __ltrim_colon_completions "$cur"
            return ;;
        --map | --picture | --member)
            _filedir
            return ;;
        --copies | --codepage | --passes | --save-every | --name)
            return ;;
    esac

    # The command is the first word that is not an option or an option's value.
    local i command=""
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --verify | --format | --medium | --member | --drive | --copies | --codepage | \
                --on-error | --passes | --map | --save-every | --also | --picture | --name) ((i++)) ;;
            -*) ;;
            *) command=${words[i]}; break ;;
        esac
    done

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi
    if [[ $command == vdisk && $prev == vdisk ]]; then
        COMPREPLY=($(compgen -W "create show set clear demo" -- "$cur"))
        return
    fi
    # Operands: the drives and image files.
    _filedir
    COMPREPLY+=($(compgen -W "A: B:" -- "$cur"))
    __ltrim_colon_completions "$cur"
} &&
    complete -F _trelvan_cli trelvan-cli

# ex: filetype=sh
