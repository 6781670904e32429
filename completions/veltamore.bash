# bash completion for veltamore: its commands, each command's options, and
# files or directories where they are asked for. Installed as
# share/bash-completion/completions/veltamore, where bash-completion finds it
# beside the program's folder; or source it.

_veltamore() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local command="" word options
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case $word in
      hash | manifest | check | merge) command=$word && break ;;
    esac
  done
  case $command in
    "") options="-h --help -V --version" ;;
    hash) options="-h --help --tag -z --zero -j --jobs" ;;
    manifest)
      options="-h --help -C --directory --relative -o --output --tag --json -z --zero -j --jobs
        --exclude --exclude-from --no-follow -v --verbose --no-progress -q --quiet --shard
        --record-options" ;;
    check)
      options="-h --help -C --directory --new --ignore-missing -q --quiet --status -w --warn
        --strict --allow-empty -z --zero --no-progress -j --jobs --exclude --exclude-from
        --no-follow -v --verbose --shard" ;;
    merge) options="-h --help -o --output --tag -z --zero" ;;
  esac
  if [[ -n $command ]]; then
    case $prev in
      -C | --directory | --new)
        COMPREPLY=($(compgen -d -- "$cur"))
        return ;;
      -o | --output | --exclude-from)
        COMPREPLY=($(compgen -f -- "$cur"))
        return ;;
      -j | --jobs | --exclude | --shard)
        COMPREPLY=()
        return ;;
    esac
  fi
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  elif [[ -z $command ]]; then
    COMPREPLY=($(compgen -W "hash manifest check merge" -- "$cur"))
  elif [[ $command == manifest ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
  else
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
}

complete -o filenames -F _veltamore veltamore
