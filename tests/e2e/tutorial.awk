# Reads man/tambix-tutorial.7.in and prints what tests/e2e/tutorial.sh does, one line each,
# KIND<TAB>TEXT, step by step: first the step's actions in the page's order, then its checks.
#   step TITLE          a "Step N:" section begins
#   shell LINE          run LINE as printed (an example after .\" shell)
#   key NAME            press a key, by its tmux name (from .\" keys:)
#   type TEXT           type TEXT (from .\" type:)
#   text TEXT           TEXT, quoted in the step, must stand on the screen
#   row LINE ... rows   the LINEs of an example after .\" screen must start the screen's rows, in order
#   error MESSAGE       the page breaks its own rules
# Every key and typed text must also be named in bold in the step, with the count the step
# presses it ("twice", "eight times"), so that what the test presses is what the reader reads.

BEGIN {
  split("three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen", words, " ")
  count_word[2] = "twice"
  for (i = 3; i <= 16; i++) count_word[i] = words[i - 2] " times"
  split("F1 F2 F3 F4 Up Down Left Right Home End", same, " ")
  for (i in same) tmux_name[same[i]] = same[i]
  tmux_name["RETURN"] = "Enter"; tmux_name["Esc"] = "Escape"; tmux_name["PgDn"] = "NPage"
  tmux_name["PgUp"] = "PPage"; tmux_name["Ins"] = "IC"; tmux_name["Del"] = "DC"
  last_step = 0
}

function fail(message) {
  print "error\t" (title != "" ? title ": " : "") message
  errors++
}

# The text a reader sees for the escapes the page uses; any other escape is an error, so that a
# new one is added here rather than compared wrongly.
function unescape(s,   known) {
  known = s
  gsub(/\\(f[BIRP]|\((lq|rq|bu|mu)|-|&|e)/, "", known)
  if (known ~ /\\/) fail("unknown escape in: " s)
  gsub(/\\f[BIRP]/, "", s)
  gsub(/\\\(lq/, "\"", s); gsub(/\\\(rq/, "\"", s)
  gsub(/\\\(bu/, "*", s); gsub(/\\\(mu/, "x", s)
  gsub(/\\-/, "-", s); gsub(/\\&/, "", s); gsub(/\\e/, "\\\\", s)
  return s
}

function begin_step(heading) {
  in_step = 1
  title = heading
  actions = 0; checks = 0; visible = ""; bold = "\n"; counts = 0
  number = heading
  sub(/^Step /, "", number); sub(/:.*/, "", number)
  if (number + 0 != last_step + 1) fail("numbered " number " after step " last_step)
  last_step = number + 0
}

function end_step(   i, key, n) {
  if (!in_step) return
  for (i = 1; i <= counts; i++) {
    key = count_key[i]; n = count_n[i]
    if (key != "" && index(bold, "\n" key "\n") == 0) fail("presses " key " but does not name it in bold")
    if (n > 1 && index(tolower(visible), count_word[n]) == 0) fail("presses " key " " n " times but does not say \"" count_word[n] "\"")
  }
  print "step\t" title
  for (i = 1; i <= actions; i++) print action[i]
  for (i = 1; i <= checks; i++) print check[i]
  in_step = 0
  title = ""
}

function add_action(line) { action[++actions] = line }
function add_check(line) { check[++checks] = line }
function counted(key, n) { count_key[++counts] = key; count_n[counts] = n }

# KEY or KEY*N, and (KEYS...)*N for a sequence said N times over.
function keys(list,   inner, n, expanded, tokens, i, j, name, times) {
  while (match(list, /\([^()]*\)\*[0-9]+/)) {
    inner = substr(list, RSTART + 1, RLENGTH - 1)
    n = inner; sub(/.*\)\*/, "", n); n += 0
    sub(/\)\*[0-9]+$/, "", inner)
    counted("(" inner ")", n)
    count_key[counts] = ""  # the sequence's count only; its keys are checked one by one
    expanded = ""
    for (i = 1; i <= n; i++) expanded = expanded " " inner
    list = substr(list, 1, RSTART - 1) expanded substr(list, RSTART + RLENGTH)
  }
  split(list, tokens, " ")
  for (i = 1; tokens[i] != ""; i++) {
    name = tokens[i]; times = 1
    if (name ~ /\*[0-9]+$/) { times = name; sub(/.*\*/, "", times); times += 0; sub(/\*[0-9]+$/, "", name) }
    if (!(name in tmux_name)) { fail("unknown key " name); continue }
    counted(name, times)
    for (j = 1; j <= times; j++) add_action("key\t" tmux_name[name])
  }
}

# The words a macro line sets in bold: .B all of them, .BR and .RB every other one.
function bold_words(line,   args, n, i, first) {
  if (line ~ /^\.B /) { sub(/^\.B /, "", line); gsub(/"/, "", line); bold = bold unescape(line) "\n"; return }
  if (line !~ /^\.(BR|RB) /) return
  first = line ~ /^\.BR / ? 1 : 2
  sub(/^\.[BR]+ /, "", line)
  n = split(line, args, " ")
  for (i = first; i <= n; i += 2) bold = bold unescape(args[i]) "\n"
}

function quotes(line,   rest, start, end, text) {
  rest = line
  while ((start = index(rest, "\\(lq")) > 0) {
    rest = substr(rest, start + 4)
    end = index(rest, "\\(rq")
    if (end == 0) { fail("a quote that does not close on its line: " line); return }
    text = unescape(substr(rest, 1, end - 1))
    add_check("text\t" text)
    rest = substr(rest, end + 4)
  }
}

/^\.SH / { end_step(); next }
/^\.SS / {
  end_step()
  heading = $0
  sub(/^\.SS "?/, "", heading); sub(/"$/, "", heading)
  if (heading ~ /^Step [0-9]+: /) begin_step(heading)
  next
}
!in_step { next }

/^\.\\" keys: / { list = $0; sub(/^\.\\" keys: /, "", list); keys(list); next }
/^\.\\" type: / {
  text = $0; sub(/^\.\\" type: /, "", text)
  add_action("type\t" text)
  counted(text, 1)
  next
}
/^\.\\" (screen|shell)$/ { example = $0; sub(/^\.\\" /, "", example); next }
/^\.\\"/ { next }

/^\.EX/ {
  if (example == "") fail("an example that says neither screen nor shell")
  in_example = 1
  next
}
/^\.EE/ {
  if (example == "screen") add_check("rows\t")
  in_example = 0; example = ""
  next
}
in_example {
  line = unescape($0)
  sub(/ +$/, "", line)
  if (example == "screen") add_check("row\t" line)
  else add_action("shell\t" line)
  next
}

{
  bold_words($0)
  line = $0
  while (match(line, /\\fB[^\\]*\\f[RP]/)) {
    bold = bold unescape(substr(line, RSTART + 3, RLENGTH - 6)) "\n"
    line = substr(line, RSTART + RLENGTH)
  }
  quotes($0)
  text = $0
  if (text ~ /^\./) { if (text !~ / /) next; sub(/^\.[A-Za-z]+ /, "", text); gsub(/"/, "", text) }
  visible = visible " " unescape(text)
}

END {
  end_step()
  if (last_step == 0) fail("no steps")
}
