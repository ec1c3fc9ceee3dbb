#!/usr/bin/env bash
# One Tambix per library, in a real terminal (tmux): a second one started on a library another one
# holds (in its folder, or through a link to its data file) says which process holds it and ends
# with 1, without touching its terminal or the file; tambix-render still reads the library; and
# once the holder is killed with SIGKILL the next Tambix starts at once.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
render=$(dirname "$bin")/tambix-render
dir=$(e2e_tempdir)
linked=$(e2e_tempdir)

{
  dat_pattern_block "$(dat_pad20 Alpha)" 4 40 10 7 8 7
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"
cp "$dir/TAMBIX.DAT" "$E2E_TMP/library.dat"
ln -s "$dir/TAMBIX.DAT" "$linked/TAMBIX.DAT"

e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
holder=$(e2e_pid)
[[ -n $holder ]] || e2e_fail "no process id for the first Tambix"

# second WHERE: a second Tambix in a window of its own beside the first, started in WHERE.
second() {
  local run=$E2E_TMP/second.$RANDOM
  mkdir -p "$run"
  printf '#!/usr/bin/env bash\n%q 2>%q/stderr\necho $? >%q/status\nsleep 60\n' "$bin" "$run" "$run" >"$run/wrapper.sh"
  chmod +x "$run/wrapper.sh"
  local listing
  listing=$(ls -lA --time-style=full-iso "$1")
  e2e_tmux new-window -d -t e2e: -n second -c "$1" "$run/wrapper.sh"
  e2e_poll "$E2E_TIMEOUT" test -f "$run/status" || e2e_fail "the second Tambix in $1 did not end"
  [[ $(cat "$run/status") == 1 ]] || e2e_fail "the second Tambix in $1 ended with $(cat "$run/status")"
  local expected="tambix: TAMBIX.DAT is in use by another Tambix (process $holder)"
  [[ $(cat "$run/stderr") == "$expected" ]] || e2e_fail "the second Tambix in $1 said \"$(cat "$run/stderr")\""
  # Nothing reached its terminal: no alternate screen, no text, the cursor where the shell left it.
  [[ $(e2e_tmux display-message -p -t e2e:second '#{alternate_on} #{cursor_x},#{cursor_y}') == "0 0,0" ]] ||
    e2e_fail "the second Tambix in $1 changed its terminal"
  [[ -z $(e2e_tmux capture-pane -p -t e2e:second | tr -d ' \n') ]] ||
    e2e_fail "the second Tambix in $1 wrote on its terminal"
  [[ $(ls -lA --time-style=full-iso "$1") == "$listing" ]] || e2e_fail "the second Tambix changed $1"
  e2e_tmux kill-window -t e2e:second
}
second "$dir"
second "$linked"
cmp -s "$E2E_TMP/library.dat" "$dir/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT changed"

# The first one goes on as before, and a render may read the held library.
e2e_on_screen "Root Menu" || e2e_fail "the first Tambix's screen changed"
(cd "$dir" && "$render" --pattern 1 -o "$E2E_TMP/alpha.wav") || e2e_fail "tambix-render could not read the held library"

kill -KILL "$holder"
status=$(e2e_wait_exit)
[[ $status == 137 ]] || e2e_fail "the first Tambix ended with $status after SIGKILL"
e2e_start 80 25 "$linked" "$bin"
e2e_wait_for "Root Menu"
e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "the next Tambix ended with $status: $(e2e_stderr)"
cmp -s "$E2E_TMP/library.dat" "$dir/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT changed"
echo "PASS: instances"
