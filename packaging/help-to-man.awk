# Turns the text of `cueboard --help` into the roff of a manual page's SYNOPSIS,
# DESCRIPTION, one section per "Name:" heading (COMMANDS, OPTIONS) and EXIT STATUS.
# The help's form, which this relies on:
#   Usage: cueboard ...        the synopsis; lines indented to match continue it
#   <paragraphs>               the description, up to the first heading
#   Name:                      a heading alone on its line
#     term   text              an entry: two spaces, the term, two or more spaces,
#                              its text; deeper lines continue the text, and an entry
#                              whose term fills the line has its text below
#   Exit status: N what, ...   the exit statuses, a paragraph of its own
# Plain POSIX awk (Debian's mawk runs it).

# Escapes text for roff: backslashes, hyphens (so that options copy as typed) and a
# line that would start with a control character.
function roff(text,    lines, n, i, out) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  n = split(text, lines, "\n")
  out = ""
  for (i = 1; i <= n; i++) {
    if (lines[i] ~ /^[.']/) lines[i] = "\\&" lines[i]
    out = out (i > 1 ? "\n" : "") lines[i]
  }
  return out
}

function flush_entry() {
  if (term != "") {
    print ".TP"
    print "\\fB" roff(term) "\\fR"
    print roff(desc)
  }
  term = ""; desc = ""
}

function flush_paragraph() {
  if (para != "") {
    if (!described) { print ".SH DESCRIPTION"; described = 1 }
    else print ".PP"
    print roff(para)
  }
  para = ""
}

function exit_statuses(text,    item, at) {
  sub(/^Exit status: */, "", text)
  sub(/\.$/, "", text)
  print ".SH \"EXIT STATUS\""
  while (text != "") {
    at = match(text, /, [0-9]+ /)
    if (at) { item = substr(text, 1, at - 1); text = substr(text, at + 2) }
    else { item = text; text = "" }
    split(item, words, " ")
    print ".TP"
    print "\\fB" words[1] "\\fR"
    sub(/^[0-9]+ /, "", item)
    print roff(item)
  }
}

BEGIN { state = "start"; term = ""; desc = ""; para = ""; described = 0 }

/^Usage: / {
  print ".SH SYNOPSIS"
  line = $0
  sub(/^Usage: +/, "", line)
  usage(line)
  state = "usage"
  next
}

function usage(line,    program) {
  program = line
  sub(/ .*/, "", program)
  sub(/^[^ ]+ */, "", line)
  if (synopsis_lines++) print ".br"
  print ".B " program
  if (line != "") print roff(line)
}

state == "usage" && /^       +[^ ]/ {
  line = $0
  sub(/^ +/, "", line)
  usage(line)
  next
}

/^$/ {
  if (state == "exit") { exit_statuses(exits); exits = ""; state = "done" }
  else if (state == "section") flush_entry()
  else flush_paragraph()
  if (state == "usage") state = "text"
  next
}

/^Exit status:/ {
  flush_entry(); flush_paragraph()
  exits = $0; state = "exit"
  next
}

state == "exit" { exits = exits " " $0; next }

/^[A-Z][A-Za-z ]*:$/ {
  flush_entry(); flush_paragraph()
  heading = toupper(substr($0, 1, length($0) - 1))
  print (heading ~ / / ? ".SH \"" heading "\"" : ".SH " heading)
  state = "section"
  next
}

state == "section" && /^  [^ ]/ {
  flush_entry()
  line = substr($0, 3)
  gap = match(line, /   */)
  if (gap) { term = substr(line, 1, gap - 1); desc = substr(line, gap + RLENGTH) }
  else { term = line; desc = "" }
  next
}

state == "section" && /^   / {
  line = $0
  sub(/^ +/, "", line)
  desc = (desc == "" ? line : desc "\n" line)
  next
}

{
  # A line of the description.
  para = (para == "" ? $0 : para "\n" $0)
  if (state == "usage") state = "text"
}

END {
  if (state == "exit") exit_statuses(exits)
  flush_entry(); flush_paragraph()
}
