#!/usr/bin/env bash
# The shell completion shipped in packaging/completion, asked what it offers for a
# table of command lines, in bash and fish against a stand-in `cueboard` whose board
# is running (its `list` answers with a few sounds) or not (`list` fails), and in zsh
# (which does not ask the board) for its fixed values. Exits 77 (skipped) when fish or zsh is missing, after the
# bash cases passed.
#
# Usage: CompletionTest.sh <folder of the completion scripts>
set -euo pipefail
dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 missing=()

# The stand-in: `cueboard list [C]` of a running board (tab-separated button, title and
# hotkey), or "not running" (exit 1) when CUEBOARD_STUB_BOARD=stopped. Each call is
# logged, so that the category asked for can be checked.
mkdir "$work/bin"
cat >"$work/bin/cueboard" <<'EOF'
#!/bin/sh
echo "$*" >>"$CUEBOARD_STUB_LOG"
[ "$CUEBOARD_STUB_BOARD" = running ] || { echo "Cueboard is not running" >&2; exit 1; }
[ "$1" = list ] || exit 2
case "$2" in
  "" | 1) printf '1\t叮\tQ\n3\t掌声\tNum 1\n9\t欢迎来到直播间\tW\n10\t谢谢关注\t\n' ;;
  2) printf '17\tdrum roll\t\n' ;;
  *) exit 2 ;;
esac
EOF
chmod +x "$work/bin/cueboard"
export PATH="$work/bin:$PATH" CUEBOARD_STUB_LOG="$work/calls" LC_ALL=C.UTF-8

check() {  # shell, board, line, expected, offered
  if [ "$4" != "$5" ]; then
    echo "FAIL $1 ($2 board): '$3' offers [$5], expected [$4]" >&2
    failures=$((failures + 1))
  fi
}

# What bash offers for a line; the line's last word (after the last space) is the one
# being completed.
bash_offers() {  # board, line
  CUEBOARD_STUB_BOARD=$1 bash --norc --noprofile -c '
    source "$1"
    read -r -a COMP_WORDS <<<"$2"
    [[ $2 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _cueboard
    ((${#COMPREPLY[@]})) && printf "%s|" "${COMPREPLY[@]}"' _ "$dir/cueboard.bash" "$2" | sed 's/|$//'
}

all_buttons=$(seq -s '|' 1 40)
# board | line | offered, in order, "|" between
while IFS='|' read -r board line expected; do
  [ -n "$board" ] || continue
  expected=${expected//;/|}
  check bash "$board" "$line" "$expected" "$(bash_offers "$board" "$line")"
done <<EOF
running|cueboard |play;stop;category;volume;mic;list;status
running|cueboard pl|play
running|cueboard -|--minimized;--help;--version
running|cueboard play |1  叮;3  掌声;9  欢迎来到直播间;10  谢谢关注
running|cueboard play 1|1  叮;10  谢谢关注
running|cueboard play 掌|3
running|cueboard play 谢谢|10
running|cueboard play 2 |17  drum roll;random
running|cueboard play 2 dr|17
running|cueboard play 2 r|random
running|cueboard play 2 17 |
stopped|cueboard play |$all_buttons
stopped|cueboard play 3|3;30;31;32;33;34;35;36;37;38;39
stopped|cueboard play 5 ra|random
running|cueboard category |1;2;3;4;5
running|cueboard list |1;2;3;4;5
running|cueboard list 3 |
running|cueboard mic |on;off;toggle
running|cueboard mic t|toggle
running|cueboard status -|--json
running|cueboard status --json -|
running|cueboard list --|--json
running|cueboard stop |
running|cueboard stop -|
EOF

# The category given to `play C N` is the one whose sounds are asked for.
: >"$work/calls"
bash_offers running "cueboard play 2 " >/dev/null
[ "$(cat "$work/calls")" = "list 2" ] || { echo "FAIL bash: play 2 asked: $(cat "$work/calls")" >&2; failures=$((failures + 1)); }

if command -v fish >/dev/null; then
  fish_offers() {  # board, line
    CUEBOARD_STUB_BOARD=$1 fish --no-config -c 'source $argv[1]; complete -C $argv[2]' \
      "$dir/cueboard.fish" "$2" | sed 's/\t\(.*\)/ (\1)/' | paste -sd '|' -
  }
  while IFS='|' read -r board line expected; do
    [ -n "$board" ] || continue
    expected=${expected//;/|}
    check fish "$board" "$line" "$expected" "$(fish_offers "$board" "$line")"
  done <<EOF
running|cueboard pl|play (Play a button (again: stop it))
running|cueboard play |1 (叮)|3 (掌声)|9 (欢迎来到直播间)|10 (谢谢关注)
running|cueboard play 2 |17 (drum roll)|random (A random sound of the category)
stopped|cueboard play 4|4|40
running|cueboard category |1|2|3|4|5
running|cueboard mic |off|on|toggle
running|cueboard status --|--json (Print the answer as JSON)
running|cueboard stop |
EOF
else
  missing+=(fish)
fi

if command -v zsh >/dev/null; then
  # zsh completes only inside its line editor: an interactive zsh runs on a
  # pseudo-terminal (zpty), and a key bound to the completer, typed after the line,
  # logs every value the completion adds. Each wait is for that output, bounded.
  cat >"$work/offers.zsh" <<'EOF'
# offers.zsh <completion folder> <log> <line>...: completes each line in turn, logging
# "OFFERED:a|b|..." for each batch of values added and "END" after each line.
folder=$1 log=$2
shift 2
zmodload zsh/zpty
zpty z zsh -f -i
zpty -w z "PS1='> '; fpath=($folder \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w z '_offer() { local -a got; compadd() { builtin compadd -O got "$@"; builtin compadd "$@"; print -r -- "OFFERED:${(j:|:)got}" >>'$log' }; _main_complete; unfunction compadd; print -r -- END >>'$log' }'
zpty -w z 'zle -C offer complete-word _offer; bindkey "^T" offer; print READY'
out="" line=""
integer i done=0
for ((i = 0; i < 400; i++)); do
  zpty -r -t z line && out+=$line
  [[ $out == *READY*READY* ]] && break
  sleep 0.05
done
for typed in "$@"; do
  # The line, the completion key, then Ctrl-U to clear the line for the next one.
  zpty -n -w z "$typed"$'\x14'
  (( done++ ))
  for ((i = 0; i < 400; i++)); do
    (( $(grep -cx END $log) >= done )) && break
    sleep 0.02
  done
  zpty -n -w z $'\x15'
done
zpty -d z
(( $(grep -cx END $log) == $# ))
EOF
  buttons=$(seq 1 40 | sort | paste -sd ' ' -)
  # line | offered, sorted, space between
  cases="cueboard |category list mic play status stop volume
cueboard -|--help --minimized --version -h -v
cueboard play |$buttons
cueboard play 2 |$buttons random
cueboard category |1 2 3 4 5
cueboard list |1 2 3 4 5
cueboard list --|--json
cueboard status --|--json
cueboard mic |off on toggle
cueboard stop |"
  mapfile -t lines < <(cut -d'|' -f1 <<<"$cases")
  : >"$work/zsh-offers"
  if timeout 120 zsh -f "$work/offers.zsh" "$dir" "$work/zsh-offers" "${lines[@]}"; then
    # The values of the n-th line: the OFFERED lines before its END.
    n=0
    while IFS='|' read -r line expected; do
      n=$((n + 1))
      offered=$(awk -v n="$n" '/^END$/ { seen++; next } seen == n - 1 && sub(/^OFFERED:/, "")' \
        "$work/zsh-offers" | tr '|' '\n' | sed '/^$/d' | sort -u | paste -sd ' ' -)
      check zsh any "$line" "$expected" "$offered"
    done <<<"$cases"
  else
    echo "FAIL zsh: the completion did not answer every line" >&2
    failures=$((failures + 1))
  fi
else
  missing+=(zsh)
fi

if [ "$failures" -gt 0 ]; then echo "$failures case(s) failed" >&2; exit 1; fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "SKIPPED: ${missing[*]} missing, so its completion was not checked (scripts/install-deps installs it)"
  exit 77
fi
echo "completion: all cases pass"
