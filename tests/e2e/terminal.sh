#!/usr/bin/env bash
# The program in a real terminal (tmux): the title screen, keys, the size notice, every way out.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
dir=$(e2e_tempdir)

# Waits for the title screen (the first start shows the missing-file message for 4 s first).
wait_title() {
  e2e_wait_for "Root Menu" 10
  e2e_wait_for "Play/edit drum patterns" 1
  e2e_settle
}

# Starts the program in $dir at the title screen (the first start also writes TAMBIX.DAT).
start_at_title() {
  e2e_start "$1" "$2" "$dir" "$bin"
  wait_title
}

# The terminal's own modes as tmux holds them: keypad transmit (cursor keys and keypad), mouse
# reports and their SGR encoding.
terminal_modes() { e2e_pane '#{keypad_cursor_flag}#{keypad_flag} #{mouse_standard_flag}#{mouse_sgr_flag}'; }

check_restored() {
  e2e_restored || e2e_fail "$1: the terminal modes were not restored"
  [[ $(terminal_modes) == "00 00" ]] || e2e_fail "$1: keypad transmit or mouse reports left on ($(terminal_modes))"
  [[ $(e2e_pane '#{alternate_on}') == 0 ]] || e2e_fail "$1: still on the alternate screen"
  [[ $(e2e_pane '#{cursor_flag}') == 1 ]] || e2e_fail "$1: the cursor is hidden"
  # Bracketed paste is off again: tmux pastes without the marks, which the terminal would echo.
  e2e_tmux set-buffer -b check "pasted-after-$E2E_RUNS"
  e2e_tmux paste-buffer -b check -p -t e2e
  e2e_wait_for "pasted-after-$E2E_RUNS" 5
  e2e_off_screen "200~" || e2e_fail "$1: bracketed paste was left on"
}

# Colours: on every kind of terminal the highlight ("drum machine", bright white) and the normal text
# (light grey) reach the pane differently, and the inverse bar is black on light grey: RGB where the
# terminal takes direct colour, the 256-colour palette's nearest, palette slots with bold on 16
# colours, bold and the bright colour (97) on 8, reverse video and bold without colour. Inside GNU
# screen, which drops RGB codes, COLORTERM asks for nothing.
mkdir -p "$E2E_TMP/colours"
colour_cases=(
  "tmux-256color|truecolor|\e[38;2;0;0;0m\e[48;2;170;170;170m|Cheap \e[38;2;255;255;255mdrum machine\e[38;2;170;170;170m simulator"
  "tmux-256color|24bit|\e[38;2;0;0;0m\e[48;2;170;170;170m|Cheap \e[38;2;255;255;255mdrum machine\e[38;2;170;170;170m simulator"
  "tmux-256color||\e[38;5;16m\e[48;5;248m|Cheap \e[38;5;231mdrum machine\e[38;5;248m simulator"
  "rxvt-unicode||\e[38;5;0m\e[48;5;7m|Cheap \e[1m\e[38;5;15mdrum machine\e[0m\e[38;5;7m\e[48;5;0m simulator"
  "xterm||\e[30m\e[47m|Cheap \e[1m\e[97mdrum machine\e[0m\e[37m\e[40m simulator"
  "linux||\e[30m\e[47m|Cheap \e[1m\e[97mdrum machine\e[0m\e[37m\e[40m simulator"
  "screen|truecolor|\e[30m\e[47m|Cheap \e[1m\e[97mdrum machine\e[0m\e[37m\e[40m simulator"
  "screen.xterm-256color|truecolor|\e[38;5;16m\e[48;5;248m|Cheap \e[38;5;231mdrum machine\e[38;5;248m simulator"
  "vt100||\e[7m|Cheap \e[1mdrum machine\e[0m\e[39m\e[49m simulator"
)
for case in "${colour_cases[@]}"; do
  IFS='|' read -r term colorterm bar phrase <<<"$case"
  E2E_TERM=$term E2E_COLORTERM=$colorterm e2e_start 80 25 "$E2E_TMP/colours" "$bin"
  e2e_wait_for "Root Menu" 10
  e2e_settle
  shown=$(e2e_capture -e)
  grep -qF -- "$(printf '%b' "$bar")                   Root Menu" <<<"$shown" ||
    e2e_fail "the Root Menu bar on $term (COLORTERM=$colorterm): $(grep 'Root Menu' <<<"$shown" | cat -v)"
  grep -qF -- "$(printf '%b' "$phrase")" <<<"$shown" ||
    e2e_fail "the highlight on $term (COLORTERM=$colorterm): $(grep 'drum machine' <<<"$shown" | cat -v)"
  e2e_quit "on $term"
done

# NO_COLOR, when it is not empty, takes the colours away (no-color.org): the screens as on vt100.
E2E_NO_COLOR=1 E2E_COLORTERM=truecolor e2e_start 80 25 "$E2E_TMP/colours" "$bin"
e2e_wait_for "Root Menu" 10
e2e_settle
shown=$(e2e_capture -e)
grep -qF -- "$(printf '%b' '\e[7m                   Root Menu')" <<<"$shown" ||
  e2e_fail "the Root Menu bar with NO_COLOR: $(grep 'Root Menu' <<<"$shown" | cat -v)"
grep -qF -- "$(printf '%b' 'Cheap \e[1mdrum machine\e[0m\e[39m\e[49m simulator')" <<<"$shown" ||
  e2e_fail "the highlight with NO_COLOR: $(grep 'drum machine' <<<"$shown" | cat -v)"
grep -q $'\e\\[[34]8;' <<<"$shown" && e2e_fail "NO_COLOR: colours were sent"
e2e_quit "with NO_COLOR"

# Inside GNU screen (here in tmux), which holds a lone Esc while mouse reports are on: the mouse is
# left alone there, so Esc on the root menu quits without a second key.
command -v screen >/dev/null || e2e_fail "GNU screen is not installed (scripts/setup installs it)"
mkdir -m 700 "$E2E_TMP/screens"
echo "autodetach off" >"$E2E_TMP/screenrc"  # it ends with its terminal, never left running
e2e_start 80 25 "$E2E_TMP/colours" env SCREENDIR="$E2E_TMP/screens" screen -c "$E2E_TMP/screenrc" \
  bash -c '"$0"; echo "$?" >"$1.tmp" && mv "$1.tmp" "$1"' "$bin" "$E2E_TMP/screen-status"
e2e_wait_for "Root Menu" 10
e2e_settle
e2e_keys Escape
e2e_wait_file "$E2E_TMP/screen-status" 5
[[ $(cat "$E2E_TMP/screen-status") == 0 ]] || e2e_fail "Esc inside GNU screen did not end with status 0"

# st's own description: keypad transmit (its smkx) while the program runs, so that st sends Ins and
# Del as ESC [ 2 ~ and ESC [ 3 ~, and mouse reports taken, so that the wheel is never cursor keys.
E2E_TERM=st-256color e2e_start 80 25 "$E2E_TMP/colours" "$bin"
e2e_wait_for "Root Menu" 10
[[ $(terminal_modes) == "11 11" ]] || e2e_fail "st: keypad transmit or mouse reports not on ($(terminal_modes))"
e2e_quit "on st"
check_restored "Esc on st"

# The modes as tmux reports them (DECRQM), asked before and after a run: the same. Where tmux
# answers none (3.3 and older answer DA1 only) there is nothing to compare.
cat >"$E2E_TMP/probed.sh" <<'EOF'
#!/usr/bin/env bash
probe() {  # FILE: the DECRQM replies, up to the DA1 reply that ends them
  local saved reply
  saved=$(stty -g)
  stty raw -echo
  printf '\e[?1$p\e[?12$p\e[?25$p\e[?1000$p\e[?1006$p\e[?1007$p\e[?2004$p\e[34$p\e[c'
  IFS= read -r -d c -t 5 reply
  stty "$saved"
  printf '%s\n' "${reply//$'\e'/^[}" >"$1"
}
probe "$2.before"
"$1"
status=$?
probe "$2.after"
exit "$status"
EOF
chmod +x "$E2E_TMP/probed.sh"
e2e_start 80 25 "$E2E_TMP/colours" "$E2E_TMP/probed.sh" "$bin" "$E2E_TMP/probe"
e2e_wait_for "Root Menu" 10
e2e_quit "between the probes"
grep -qF '^[[?' "$E2E_TMP/probe.before" || e2e_fail "the probe had no reply: $(cat "$E2E_TMP/probe.before")"
cmp -s "$E2E_TMP/probe.before" "$E2E_TMP/probe.after" ||
  e2e_fail "tmux reports other modes after the run: $(cat "$E2E_TMP/probe.before") / $(cat "$E2E_TMP/probe.after")"
check_restored "Esc between the probes"

# Ctrl+C during the start-up message (a directory without TAMBIX.DAT) ends with 130.
e2e_start 80 25 "$(e2e_tempdir)" "$bin"
e2e_wait_for "TAMBIX.DAT"
e2e_keys C-c
[[ $(e2e_wait_exit) == 130 ]] || e2e_fail "Ctrl+C during the start-up message did not end with 130"

# Esc on the root menu leaves a cleared screen with the cursor at the top left, also where there
# is no alternate screen to leave (as in GNU screen), and then in the terminal's own background.
for case in "tmux-256color|set -g alternate-screen off" "linux|"; do
  IFS='|' read -r term option <<<"$case"
  E2E_TERM=$term E2E_TMUX_CONF=$option e2e_start 80 25 "$E2E_TMP/colours" "$bin"
  e2e_wait_for "Root Menu" 10
  e2e_settle
  e2e_quit "on $term ($option)"
  [[ -z $(e2e_capture | tr -d ' \n') ]] || e2e_fail "Esc on $term ($option) left the screen uncleared"
  [[ -z $(e2e_capture -e | tr -d ' \n') ]] ||
    e2e_fail "Esc on $term ($option) left colours behind: $(e2e_capture -e | head -1 | cat -v)"
  [[ $(e2e_pane '#{cursor_x},#{cursor_y}') == 0,0 ]] ||
    e2e_fail "Esc on $term ($option) left the cursor at $(e2e_pane '#{cursor_x},#{cursor_y}')"
done

# Title screen; F2 with no patterns changes nothing; Esc ends with status 0.
start_at_title 80 25
[[ -f $dir/TAMBIX.DAT ]] || e2e_fail "no TAMBIX.DAT was written"
before=$(e2e_capture -e)
[[ $(e2e_pane '#{cursor_x},#{cursor_y}') == 0,0 ]] || e2e_fail "the cursor is not parked at (1, 1)"
e2e_keys F2
sleep 0.5
[[ $(e2e_capture -e) == "$before" ]] || e2e_fail "F2 with no patterns changed the screen"
e2e_quit
check_restored "Esc"

# Too small: the notice names both sizes, keys but Ctrl+C are dropped, the resize draws the screen.
e2e_start 80 24 "$dir" "$bin"
e2e_wait_for "at least 80 x 25; this one is 80 x 24."
e2e_keys Escape
sleep 0.5
e2e_running || e2e_fail "Esc was taken while the terminal was too small"
e2e_resize 80 25
e2e_wait_gone "this one is"
wait_title
drawn=$(e2e_capture -e)
e2e_resize 60 20
e2e_wait_for "60 x 20."
e2e_wait_for "at least 80 x 25" 1
e2e_resize 100 30
e2e_wait_gone "this one is"
e2e_settle
e2e_resize 80 25
e2e_settle
[[ $(e2e_capture -e) == "$drawn" ]] || e2e_fail "the screen was not drawn whole after the resizes"
e2e_quit "after the resizes"

# Ctrl+C: "^C", status 130, the terminal restored (and while too small, as the one key that counts).
e2e_start 80 24 "$dir" "$bin"
e2e_wait_for "this one is 80 x 24."
e2e_keys C-c
[[ $(e2e_wait_exit) == 130 ]] || e2e_fail "Ctrl+C while too small did not end with 130"
check_restored "Ctrl+C while too small"
start_at_title 80 25
e2e_keys C-c
status=$(e2e_wait_exit)
[[ $status == 130 ]] || e2e_fail "Ctrl+C ended with status $status, not 130"
check_restored "Ctrl+C"
e2e_row 1 | grep -q '^\^C' || e2e_fail "Ctrl+C did not echo ^C"

# Ctrl+Z: the shell gets its modes back while stopped; fg brings the whole screen back.
start_at_title 80 25
shown=$(e2e_capture -e)
e2e_keys C-z
e2e_wait_stopped
e2e_restored_while_stopped || e2e_fail "the terminal modes were not restored while stopped"
[[ $(terminal_modes) == "00 00" ]] || e2e_fail "keypad transmit or mouse reports left on while stopped"
e2e_resume
e2e_wait_for "Root Menu"  # until then the shell's screen shows, as still as the program's
e2e_settle
[[ $(e2e_capture -e) == "$shown" ]] || e2e_fail "the screen did not come back whole after fg"
[[ $(terminal_modes) == "11 11" ]] || e2e_fail "keypad transmit or mouse reports not back after fg"
e2e_quit "after a suspension"

# A stop from outside (SIGSTOP) under an interactive shell, then fg: the shell has put back its own
# modes and blocking input meanwhile (here it also turns keypad transmit and the mouse off); the
# program takes the terminal back, whole, and keys work again.
e2e_start 80 25 "$dir" bash -c 'PS1="shell> " exec bash --norc --noprofile -i 2>/dev/tty'
e2e_wait_for 'shell> '
e2e_type "$bin"
e2e_keys Enter
wait_title
shown=$(e2e_capture -e)
program=$(pgrep -P "$(e2e_pid)" | head -1)
kill -STOP "$program"
e2e_wait_for 'Stopped'
# The shell drops the rest of a command line whose job stopped: fg itself reports the status.
e2e_type "printf '\\e[?1l\\e>\\e[?1000l\\e[?1006l'; fg; echo \"status=\$?\" >$E2E_TMP/shell-status"
e2e_keys Enter
e2e_wait_gone "fg; echo"  # the repaint has covered what the shell wrote
e2e_settle
[[ $(e2e_capture -e) == "$shown" ]] || e2e_fail "the screen did not come back whole after SIGSTOP and fg"
[[ $(terminal_modes) == "11 11" ]] || e2e_fail "keypad transmit or mouse reports not back after SIGSTOP and fg"
e2e_keys Escape
e2e_wait_file "$E2E_TMP/shell-status" 5
[[ $(cat "$E2E_TMP/shell-status") == status=0 ]] || e2e_fail "Esc after SIGSTOP and fg did not end with status 0"

# SIGTERM, SIGHUP and a crash signal: each ends the program with the terminal restored.
for case in TERM:143 HUP:129 SEGV:139; do
  signal=${case%%:*} expected=${case##*:}
  start_at_title 80 25
  kill -"$signal" "$(e2e_pid)"
  status=$(e2e_wait_exit)
  [[ $status == "$expected" ]] || e2e_fail "SIG$signal ended with status $status, not $expected"
  check_restored "SIG$signal"
done

# A run-time error report: the terminal restored first, then the one line on stderr, its code the status.
bad=$(e2e_tempdir)
printf 'name\r\nnot a number\r\n' >"$bad/TAMBIX.DAT"
e2e_start 80 25 "$bad" "$bin"
status=$(e2e_wait_exit)
[[ $status == 7 ]] || e2e_fail "a malformed number ended with status $status, not 7"
check_restored "run-time error"
[[ $(wc -l <"$E2E_RUN/stderr") == 1 ]] && grep -q 'error 7' "$E2E_RUN/stderr" ||
  e2e_fail "the run-time error report is not one line on stderr"

# The terminal going away (its pane closed) ends the program; it never spins.
start_at_title 80 25
pid=$(e2e_pid)
e2e_tmux kill-server
for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$pid" 2>/dev/null && e2e_fail "the program lived on after its terminal was gone"

# Control bytes in a name are glyphs on the screen, never sequences sent to the terminal: no clearing,
# no window title, no C1 introducer.
named=$(e2e_tempdir)
{
  printf 'A\033[2J\033]2;owned\007\233B\r\n32\r\n34\r\n'
  for _ in $(seq 32); do printf '1\r\n'; done
} >"$named/TAMBIX.DAT"
e2e_start 80 25 "$named" "$bin"
wait_title
e2e_keys F1
e2e_wait_for 'A←[2J←]2;owned•¢B'
e2e_settle
e2e_row 1 | grep -q 'Directory of Tambix Drum Patterns' || e2e_fail "a name's control bytes reached the terminal"
[[ $(e2e_pane '#{pane_title}') != owned ]] || e2e_fail "a name set the window title"
e2e_keys Escape
wait_title
e2e_quit "after the directory"

# A locale that is not UTF-8: plain ASCII only.
E2E_LANG=C start_at_title 80 25
LC_ALL=C grep -q '[^ -~]' <<<"$(e2e_capture)" && e2e_fail "non-ASCII output in the C locale"
e2e_quit "in the C locale"

# Standard input or output not a terminal: status 1, one line on stderr, nothing drawn.
out=$E2E_TMP/out err=$E2E_TMP/err
(cd "$dir" && "$bin" </dev/null >"$out" 2>"$err")
status=$?
[[ $status == 1 ]] || e2e_fail "stdin not a terminal gave status $status, not 1"
[[ $(wc -l <"$err") == 1 && ! -s $out ]] || e2e_fail "stdin not a terminal: expected one line on stderr, nothing on stdout"
e2e_start 80 25 "$dir" bash -c 'exec "$0" >"$1"' "$bin" "$out"
status=$(e2e_wait_exit)
[[ $status == 1 ]] || e2e_fail "stdout not a terminal gave status $status, not 1"
[[ ! -s $out && $(wc -l <"$E2E_RUN/stderr") == 1 ]] || e2e_fail "stdout not a terminal: something was drawn"

# A terminal that cannot place the cursor: status 1 and one line on stderr, as for no terminal.
E2E_TERM=dumb e2e_start 80 25 "$dir" "$bin"
status=$(e2e_wait_exit)
[[ $status == 1 ]] || e2e_fail "TERM=dumb gave status $status, not 1"
[[ $(wc -l <"$E2E_RUN/stderr") == 1 ]] && grep -q 'TERM=dumb' "$E2E_RUN/stderr" ||
  e2e_fail "TERM=dumb: expected one line on stderr naming the terminal"

echo "terminal: all checks passed"
