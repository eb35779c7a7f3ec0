# bash completion for vesk. Source it, or install it as
# /usr/share/bash-completion/completions/vesk.
#
# The candidates come from vesk itself (a hidden `completion-words` command that reads the
# command tree), so new commands and options complete without changes here. After an option
# that takes a value, and where nothing vesk offers matches, file names complete instead.

_vesk() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local vesk=${COMP_WORDS[0]}

  if [[ $prev == --home ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return 0
  fi

  local words
  words=$("$vesk" completion-words "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null) || words=
  COMPREPLY=($(compgen -W "$words" -- "$cur"))
  if ((${#COMPREPLY[@]} == 0)); then
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}

complete -F _vesk vesk
