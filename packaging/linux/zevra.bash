# bash completion for zevra: commands, options, filter names, and files by
# extension (images for apply, modules for info, folders for list).

_zevra_files() {  # _zevra_files EXTENSION...: files ending so, in any case, and all folders
    local IFS=$'\n' file extension
    COMPREPLY+=($(compgen -d -- "$cur"))
    for file in $(compgen -f -- "$cur"); do
        [[ -d "$file" ]] && continue
        for extension in "$@"; do
            [[ "${file,,}" == *."$extension" ]] && { COMPREPLY+=("$file"); break; }
        done
    done
}

_zevra_images() { _zevra_files png tif tiff jpg jpeg heic heif avif; }  # every image apply reads

_zevra_keys() {  # a comma-separated list of shift, ctrl and space
    local done="${cur%,*}" key
    [[ "$done" == "$cur" ]] && done="" || done+=","
    for key in shift ctrl space; do
        [[ ",$done" == *",$key,"* ]] && continue
        [[ "$done$key" == "$cur"* ]] && COMPREPLY+=("$done$key")
    done
}

_zevra() {
    local cur="${COMP_WORDS[COMP_CWORD]}" prev="${COMP_WORDS[COMP_CWORD-1]}"
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        COMPREPLY=($(compgen -W "apply list info help --help --version -V" -- "$cur"))
        return
    fi
    case "${COMP_WORDS[1]}" in
    apply)
        case "$prev" in
        -o) _zevra_files png tif tiff jpg jpeg; return ;;
        --mask) _zevra_images; return ;;
        --save-mask | --save-blur) _zevra_files png tif tiff; return ;;
        --depth-map)
            COMPREPLY=($(compgen -W "embedded" -- "$cur"))
            _zevra_images
            return
            ;;
        --out-dir) COMPREPLY=($(compgen -d -- "$cur")); return ;;
        --keys) _zevra_keys; return ;;
        --tiff-compression) COMPREPLY=($(compgen -W "deflate none" -- "$cur")); return ;;
        --jobs | --max-memory | --quality | --focus-at | --focus-depth | --in-focus | --full-blur-at | --unknown-depth | --blur | --blades | --rotation | --highlight-gain | --highlight-threshold) return ;;
        esac
        if [[ "$cur" == -* ]]; then
            COMPREPLY=($(compgen -W "-o --out-dir --mask --keys --alpha --jobs --max-memory --quality --tiff-compression --depth-map --focus-at --focus-depth --in-focus --full-blur-at --far-is-bright --unknown-depth --save-mask --blur --blades --rotation --highlight-gain --highlight-threshold --no-highlights --save-blur -q --quiet -v --verbose --help" -- "$cur"))
            return
        fi
        # The first word that is no option nor an option's value is the filter.
        local i filter=""
        for ((i = 2; i < COMP_CWORD; i++)); do
            case "${COMP_WORDS[i]}" in
            -o | --out-dir | --mask | --keys | --jobs | --max-memory | --quality | --tiff-compression | --depth-map | --focus-at | --focus-depth | --in-focus | --full-blur-at | --save-mask | --unknown-depth | --blur | --blades | --rotation | --highlight-gain | --highlight-threshold | --save-blur)
                ((i++))
                ;;
            -*) ;;
            *) filter="${COMP_WORDS[i]}"; break ;;
            esac
        done
        if [[ -z "$filter" ]]; then
            COMPREPLY=($(compgen -W "depth white alpha black lens" -- "$cur"))
            _zevra_files so
        else
            _zevra_images
        fi
        ;;
    list)
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -d -- "$cur"))
        ;;
    info)
        if ((COMP_CWORD == 2)); then
            COMPREPLY=($(compgen -W "depth white alpha black" -- "$cur"))
            _zevra_files so 8bf
        fi
        ;;
    help)
        ((COMP_CWORD == 2)) && COMPREPLY=($(compgen -W "apply" -- "$cur"))
        ;;
    esac
}

complete -F _zevra -o filenames zevra
