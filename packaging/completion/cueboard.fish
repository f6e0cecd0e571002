# fish completion for cueboard(1): its commands and options, categories 1-5, buttons
# 1-40 and `random`; with the board running, the buttons that hold a sound, each with
# its title (from `cueboard list`).

set -l commands play stop category volume mic list status

# The command's arguments typed so far (options left out).
function __cueboard_arguments
    set -l words (commandline -opc)
    set -e words[1]
    for word in $words
        string match -q -- '-*' $word; or echo $word
    end
end

# Buttons of category $argv[1] (the one shown when none): "N<tab>title" for those that
# hold a sound when the board runs, 1-40 otherwise.
function __cueboard_buttons
    set -l listing (cueboard list $argv 2>/dev/null)
    if test $status -eq 0
        for line in $listing
            set -l fields (string split \t -- $line)
            printf '%s\t%s\n' $fields[1] $fields[2]
        end
    else
        seq 1 40
    end
end

# True when the command is $argv[1] and $argv[2] of its arguments are typed already.
function __cueboard_at
    set -l arguments (__cueboard_arguments)
    test (count $arguments) -ge 1; and test "$arguments[1]" = $argv[1]
    and test (math (count $arguments) - 1) -eq $argv[2]
end

complete -c cueboard -f
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -l minimized -d 'Start hidden in the system tray'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the help'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -s v -l version -d 'Show the version'
complete -c cueboard -n "__fish_seen_subcommand_from status list" -l json -d 'Print the answer as JSON'

complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a play -d 'Play a button (again: stop it)'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a stop -d 'Stop whatever plays'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a category -d 'Show a category'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a volume -d 'Set the volume (0-100)'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a mic -d 'Voice into the virtual microphone'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a list -d 'The sounds of a category'
complete -c cueboard -n "not __fish_seen_subcommand_from $commands" -a status -d 'What plays, volume, loop, ...'

complete -c cueboard -n "__cueboard_at play 0" -a "(__cueboard_buttons)"
complete -c cueboard -n "__cueboard_at play 1" -a "(__cueboard_buttons (__cueboard_arguments)[2])"
complete -c cueboard -n "__cueboard_at play 1" -a random -d 'A random sound of the category'
complete -c cueboard -n "__cueboard_at category 0" -a "1 2 3 4 5"
complete -c cueboard -n "__cueboard_at list 0" -a "1 2 3 4 5"
complete -c cueboard -n "__cueboard_at mic 0" -a "on off toggle"
