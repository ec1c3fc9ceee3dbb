# Shared helpers for end-to-end scripts: one program at a time in a private tmux server.
#
#   source "$(dirname "$0")/lib.sh"
#   e2e_start 80 25 "$dir" "$build/tambix"   # size, working directory, command
#   e2e_wait_for "Root Menu"                 # bounded wait for a text on the screen (default 10 s)
#   e2e_keys F1 Escape                       # keys by tmux name (F1, Up, Enter, Escape, C-c, ...)
#   e2e_type "Name"                          # literal text
#   status=$(e2e_wait_exit)                  # the program's exit status (bounded wait)
#   e2e_quit                                 # back to the root menu and Esc; fails unless status 0
#   e2e_restored || e2e_fail "..."           # the tty modes after the run equal those before it
#   kill -TERM "$(e2e_pid)"                  # the program's own process id
#
# Variables, read at every e2e_start: E2E_TERM (default tmux-256color), E2E_COLORTERM (default
# empty, whatever the caller's COLORTERM), E2E_LANG (default C.UTF-8), E2E_TMUX_CONF (more lines for
# the server's configuration); E2E_TIMEOUT (seconds, default 10). Everything lives under $E2E_TMP, removed on exit together with the server.
# E2E_NO_COLOR (default empty, whatever the caller's NO_COLOR) is read as E2E_COLORTERM is.

set -uo pipefail

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/tambix-e2e.XXXXXX")
E2E_SOCKET=$E2E_TMP/tmux.sock
E2E_RUN=""  # folder of the current run: status, stderr, tty modes
E2E_RUNS=0
: "${E2E_TERM:=tmux-256color}" "${E2E_COLORTERM:=}" "${E2E_LANG:=C.UTF-8}" "${E2E_TMUX_CONF:=}"
: "${E2E_TIMEOUT:=10}" "${E2E_NO_COLOR:=}"
# No sound unless a script asks for it (the live tests choose their server): a program without a
# device would otherwise say so on stderr, which the scripts read.
export TAMBIX_AUDIO=none

e2e_tmux() { tmux -S "$E2E_SOCKET" -f "$E2E_TMP/tmux.conf" "$@"; }

# Helpers a script starts in the background (monitors, synthesisers), ended with it: e2e_own PID.
E2E_OWNED=()
e2e_own() { E2E_OWNED+=("$1"); }

e2e_cleanup() {
  local pid
  for pid in "${E2E_OWNED[@]}"; do kill "$pid" 2>/dev/null; done
  tmux -S "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT


# e2e_report_is REPORT WHAT KEY:VALUE...: each KEY's line in a checker's "key value" report holds
# VALUE; else the report, and the test fails saying WHAT.
e2e_report_is() {
  local report=$1 what=$2 pair got
  shift 2
  for pair in "$@"; do
    got=$(awk -v k="${pair%%:*}" '$1 == k { print $2 }' "$report")
    [[ $got == "${pair#*:}" ]] || { cat "$report"; e2e_fail "$what ${pair%%:*} is $got"; }
  done
}

# A fresh empty directory for a program to run in.
e2e_tempdir() { mktemp -d "$E2E_TMP/dir.XXXXXX"; }

# e2e_start COLUMNS ROWS DIR COMMAND [ARGS...]: starts COMMAND in a new server of that size.
# The wrapper records the tty modes before and after, the exit status, and stderr.
e2e_start() {
  local columns=$1 rows=$2 dir=$3
  shift 3
  tmux -S "$E2E_SOCKET" kill-server >/dev/null 2>&1 || true
  # Written for every start: tmux gives the pane the TERM of default-terminal, whatever -e says.
  cat >"$E2E_TMP/tmux.conf" <<EOF
set -s escape-time 0
set -g status off
set -g remain-on-exit on
set -g default-terminal "$E2E_TERM"
set -g history-limit 0
$E2E_TMUX_CONF
EOF
  E2E_RUNS=$((E2E_RUNS + 1))
  E2E_RUN=$E2E_TMP/run$E2E_RUNS
  mkdir -p "$E2E_RUN"
  local wrapper=$E2E_RUN/wrapper.sh
  {
    echo '#!/usr/bin/env bash'
    # Job control as in an interactive shell: the program is the terminal's foreground job, so
    # Ctrl+Z stops it; the wrapper then waits for e2e_resume and brings it back with fg.
    echo 'set -m'
    echo 'trap : INT TERM HUP QUIT'
    printf 'stty -g >%q/tty.before\n' "$E2E_RUN"
    printf '%q ' "$@"
    printf '2>%q/stderr\n' "$E2E_RUN"
    echo 'status=$?'
    echo 'while ((status == 148)); do'
    printf '  stty -g >%q/tty.stopped; touch %q/stopped\n' "$E2E_RUN" "$E2E_RUN"
    printf '  until [[ -f %q/resume ]]; do sleep 0.05; done\n' "$E2E_RUN"
    printf '  rm -f %q/resume %q/stopped; fg >/dev/null; status=$?\n' "$E2E_RUN" "$E2E_RUN"
    echo 'done'
    printf 'stty -g >%q/tty.after\n' "$E2E_RUN"
    printf 'echo "$status" >%q/status.tmp && mv %q/status.tmp %q/status\n' "$E2E_RUN" "$E2E_RUN" "$E2E_RUN"
    # The pane stays as the program left it (cursor, alternate screen) until the next start.
    echo 'sleep 60'
  } >"$wrapper"
  chmod +x "$wrapper"
  # The previous server may still be going away (kill-server does not wait): try a few times.
  local attempt
  for attempt in 1 2 3 4 5; do
    e2e_tmux new-session -d -s e2e -x "$columns" -y "$rows" -c "$dir" \
      -e "LANG=$E2E_LANG" -e "LC_ALL=" -e "TERM=$E2E_TERM" -e "COLORTERM=$E2E_COLORTERM" -e "NO_COLOR=$E2E_NO_COLOR" "$wrapper" 2>"$E2E_RUN/tmux.err" &&
      break
    ((attempt == 5)) && e2e_fail "tmux could not start the program: $(cat "$E2E_RUN/tmux.err")"
    sleep 0.2
  done
}

# Keys by tmux name, sent in order.
e2e_keys() { e2e_tmux send-keys -t e2e "$@"; }
# Literal text.
e2e_type() { e2e_tmux send-keys -t e2e -l "$1"; }
# The screen as text (trailing blanks kept by -N), or with attributes as escapes: e2e_capture -e.
e2e_capture() { e2e_tmux capture-pane -p -N -t e2e "$@"; }
# One row of the screen, counted from 1.
e2e_row() { e2e_capture | sed -n "${1}p"; }
e2e_resize() { e2e_tmux resize-window -t e2e -x "$1" -y "$2"; }
# A tmux format of the pane, e.g. e2e_pane '#{cursor_x},#{cursor_y}'.
e2e_pane() { e2e_tmux display-message -p -t e2e "$1"; }

e2e_fail() {
  echo "FAIL: $*" >&2
  if [[ -n $E2E_RUN ]] && tmux -S "$E2E_SOCKET" has-session -t e2e 2>/dev/null; then
    echo "--- screen ---" >&2
    e2e_capture >&2 || true
  fi
  if [[ -n $E2E_RUN && -s $E2E_RUN/stderr ]]; then
    echo "--- stderr ---" >&2
    cat "$E2E_RUN/stderr" >&2
  fi
  exit 1
}

# e2e_poll SECONDS COMMAND...: true as soon as COMMAND succeeds (tried every 0.05 s), false after SECONDS.
e2e_poll() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS <= deadline)); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

# e2e_until WHAT COMMAND...: waits up to E2E_TIMEOUT for COMMAND to succeed, else fails with WHAT.
e2e_until() {
  local what=$1
  shift
  e2e_poll "$E2E_TIMEOUT" "$@" || e2e_fail "$what"
}

e2e_on_screen() { e2e_capture 2>/dev/null | grep -qF -- "$1"; }
e2e_off_screen() { ! e2e_on_screen "$1"; }

# e2e_wait_for TEXT [SECONDS]: waits until TEXT (fixed string) is on the screen.
e2e_wait_for() {
  local limit=${2:-$E2E_TIMEOUT}
  e2e_poll "$limit" e2e_on_screen "$1" || e2e_fail "\"$1\" did not appear within $limit s"
}

# e2e_wait_gone TEXT [SECONDS]: waits until TEXT is no longer on the screen.
e2e_wait_gone() {
  local limit=${2:-$E2E_TIMEOUT}
  e2e_poll "$limit" e2e_off_screen "$1" || e2e_fail "\"$1\" was still on the screen after $limit s"
}

# e2e_wait_file PATH [SECONDS]: waits until PATH exists.
e2e_wait_file() {
  local limit=${2:-$E2E_TIMEOUT}
  e2e_poll "$limit" test -e "$1" || e2e_fail "$1 did not appear within $limit s"
}

# e2e_program BUILD_DIR: sets bin to the tambix program built there, or fails.
e2e_program() {
  [[ -n ${1:-} ]] || e2e_fail "usage: $(basename "$0") BUILD_DIR"
  bin=$(cd "$1" && pwd)/tambix
  [[ -x $bin ]] || e2e_fail "no program at $bin"
}

# e2e_wait_exit [SECONDS]: prints the exit status once the program has ended.
e2e_wait_exit() {
  local limit=${1:-$E2E_TIMEOUT}
  e2e_poll "$limit" test -f "$E2E_RUN/status" || e2e_fail "the program did not end within $limit s"
  cat "$E2E_RUN/status"
}

# e2e_root_menu: back to the root menu as a user goes, from whatever screen is shown: a playback
# stopped with F1, an editor left for its directory, a directory for the menu, each screen waited for.
e2e_root_menu() {
  if e2e_on_screen "Press F1 to stop"; then
    e2e_keys F1
    e2e_wait_gone "Press F1 to stop"
  fi
  if e2e_on_screen "Play pattern"; then
    e2e_keys Escape
    e2e_wait_for "Directory of Tambix Drum Patterns"
  elif e2e_on_screen "Play song"; then
    e2e_keys Escape
    e2e_wait_for "Directory of Tambix Songs"
  fi
  if e2e_on_screen "Directory of Tambix"; then
    e2e_keys Escape
    e2e_wait_for "Root Menu"
  fi
}

# e2e_quit [WHEN]: back to the root menu and Esc there; fails, saying WHEN ("after the resizes"),
# unless the program ends with status 0.
e2e_quit() {
  local status
  e2e_root_menu
  e2e_keys Escape
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "Esc${1:+ $1} ended the program with status $status, not 0"
}

# The process id of the program (the child of the wrapper), for sending it a signal by its id.
e2e_pid() {
  local wrapper
  wrapper=$(e2e_pane '#{pane_pid}') || return 1
  pgrep -P "$wrapper" | head -1
}

# e2e_wait_stopped [SECONDS]: waits until Ctrl+Z has stopped the program and the shell has the terminal.
e2e_wait_stopped() {
  local limit=${1:-$E2E_TIMEOUT}
  e2e_poll "$limit" test -f "$E2E_RUN/stopped" || e2e_fail "the program was not stopped within $limit s"
}
# Brings a stopped program back to the foreground, as fg in a shell.
e2e_resume() { touch "$E2E_RUN/resume"; }
# True when the tty modes while the program was stopped equal those before it started.
e2e_restored_while_stopped() { cmp -s "$E2E_RUN/tty.before" "$E2E_RUN/tty.stopped"; }

# True while the program has not ended.
e2e_running() { [[ ! -f $E2E_RUN/status ]]; }

# True when the tty modes after the run equal those before it.
e2e_restored() { cmp -s "$E2E_RUN/tty.before" "$E2E_RUN/tty.after"; }

# What the program wrote on stderr.
e2e_stderr() { cat "$E2E_RUN/stderr"; }

# e2e_settle: waits until the screen has stopped changing (two equal captures 0.3 s apart).
e2e_settle() {
  local before after limit=${1:-$E2E_TIMEOUT}
  local deadline=$((SECONDS + limit))
  before=$(e2e_capture -e)
  while ((SECONDS <= deadline)); do
    sleep 0.3
    after=$(e2e_capture -e)
    [[ $after == "$before" ]] && return 0
    before=$after
  done
  e2e_fail "the screen kept changing for $limit s"
}

# Writing TAMBIX.DAT by hand, in the program's own format (CR LF, one value per line).
# dat_line TEXT: one line. dat_pad20 NAME: a name as the program stores it, padded to 20.
dat_line() { printf '%s\r\n' "$1"; }
dat_pad20() { printf '%-20s' "$1"; }
# dat_pattern_block NAME MARKER TEMPO STEP...: a pattern whose 32 steps hold the STEPs in turn.
dat_pattern_block() {
  dat_line "$1"; dat_line "$2"; dat_line "$3"
  shift 3
  local steps=("$@") i
  for i in $(seq 0 31); do dat_line "${steps[i % ${#steps[@]}]}"; done
}
# dat_song_block NAME REPEAT TEMPO [PATTERN NUMBER CYCLES]...: the modules in use, then free ones.
dat_song_block() {
  dat_line "$1"; dat_line "$2"; dat_line "$3"
  shift 3
  local used=0
  while (($# >= 3)); do
    dat_line "$(dat_pad20 "$1")"; dat_line "$2"; dat_line "$3"
    shift 3
    used=$((used + 1))
  done
  for _ in $(seq $((8 - used))); do dat_line ""; dat_line 0; dat_line 0; done
}
