# bash completion for vesk. Source it, or install it as
# /usr/share/bash-completion/completions/vesk.
#
# The candidates come from vesk itself (a hidden `completion-words` command that reads the
# command tree and the data home): commands and options, agent ids after --agent, durations
# after --for, the files of the agent's worktree after `commit`, `restore` and `log`, command
# names after `help`.
# It answers "@directories" or "@files" where names on the disk fit (--home, --remote).

_vesk() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local vesk=${COMP_WORDS[0]}

  local words
  words=$("$vesk" completion-words "${COMP_WORDS[@]:1:COMP_CWORD-1}" 2>/dev/null) || words=
  COMPREPLY=()
  # One candidate a line, so that a name with blanks stays one candidate.
  case $words in
    @directories) mapfile -t COMPREPLY < <(compgen -d -- "$cur") ;;
    @files) mapfile -t COMPREPLY < <(compgen -f -- "$cur") ;;
    *)
      local word
      while IFS= read -r word; do
        [[ -n $word && $word == "$cur"* ]] && COMPREPLY+=("$word")
      done <<<"$words"
      ;;
  esac
  # Names with blanks or other special characters are inserted quoted, as file names are.
  local candidate
  for candidate in "${COMPREPLY[@]}"; do
    if [[ $candidate == *[^A-Za-z0-9._/@=:+,-]* ]]; then
      compopt -o filenames 2>/dev/null
      break
    fi
  done
  return 0
}

complete -F _vesk vesk
