# bash completion for cueboard(1): its commands and options, categories 1-5, buttons
# 1-40 and `random`; with the board running, the buttons that hold a sound, found by
# number or by title (typing the start of a title completes to its button's number).

# The buttons of category $1 (the one shown when empty) that start with $2, by number
# or by title: "N  title" each, for bash to list (_cueboard leaves the number alone
# when it is the only choice).
_cueboard_buttons() {
  local category=$1 cur=$2 listing number title
  local -a found=()
  if listing=$(cueboard list $category 2>/dev/null); then
    while IFS=$'\t' read -r number title _; do
      [[ -n $number ]] || continue
      if [[ $number == "$cur"* || ( -n $cur && $title == "$cur"* ) ]]; then
        found+=("$number  $title")
      fi
    done <<<"$listing"
  else
    # No board to ask: every button.
    local n
    for ((n = 1; n <= 40; n++)); do
      [[ $n == "$cur"* ]] && found+=("$n")
    done
  fi
  COMPREPLY+=("${found[@]}")
}

_cueboard() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local -a words=()
  local i json=""
  # The words before the cursor that are not options: the command and its arguments.
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --json) json=1 ;;
      -*) ;;
      *) words+=("${COMP_WORDS[i]}") ;;
    esac
  done
  COMPREPLY=()

  if [[ $cur == -* ]]; then
    local options
    case ${words[0]-} in
      "") options="--minimized --help --version" ;;
      status | list) [[ -n $json ]] || options="--json" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  local command=${words[0]-}
  local argument=$((${#words[@]} - 1))  # which argument of the command is being typed, from 0
  case $command in
    "")
      COMPREPLY=($(compgen -W "play stop category volume mic list status" -- "$cur")) ;;
    play)
      if ((argument == 0)); then
        # A button of the category shown, or the category of `play C N`.
        _cueboard_buttons "" "$cur"
      elif ((argument == 1)); then
        _cueboard_buttons "${words[1]}" "$cur"
        [[ random == "$cur"* ]] && COMPREPLY+=(random)
      fi ;;
    category | list)
      ((argument == 0)) && COMPREPLY=($(compgen -W "1 2 3 4 5" -- "$cur")) ;;
    mic)
      ((argument == 0)) && COMPREPLY=($(compgen -W "on off toggle" -- "$cur")) ;;
  esac
  # One choice goes onto the line: a button's number without its title.
  if ((${#COMPREPLY[@]} == 1)); then
    COMPREPLY=("${COMPREPLY[0]%%  *}")
  fi
}

complete -F _cueboard cueboard
