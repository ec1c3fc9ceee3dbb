#!/usr/bin/env bash
# Patterns in a real terminal (tmux): create a pattern, place instruments, save it under a name,
# rename it and delete it, checking the screen and the bytes of TAMBIX.DAT after each step.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
dir=$(e2e_tempdir)

# A library whose slot 1 holds NAME with Kick on step 1, Snare on step 3, marker 31; the rest empty.
library_with() {
  if [[ -n $1 ]]; then
    dat_line "$(dat_pad20 "$1")"; dat_line 31; dat_line 34
    dat_line 10; dat_line 1; dat_line 8
    for _ in $(seq 29); do dat_line 1; done
  else
    dat_pattern_block "" 32 34 1
  fi
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
}

expected=$E2E_TMP/expected.dat
# e2e_wait_data NAME: waits until TAMBIX.DAT holds the library with NAME in slot 1 (or none).
wait_data() {
  library_with "$1" >"$expected"
  e2e_poll "$E2E_TIMEOUT" cmp -s "$expected" "$dir/TAMBIX.DAT" && return 0
  cmp "$expected" "$dir/TAMBIX.DAT" >&2
  e2e_fail "TAMBIX.DAT does not hold the library with \"$1\""
}
expect_row() {  # ROW TEXT: the row starts with TEXT
  local got
  got=$(e2e_row "$1")
  [[ $got == "$2"* ]] || e2e_fail "row $1 is \"$got\", expected \"$2\""
}

library_with "" >"$dir/TAMBIX.DAT"
e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"

e2e_keys F1
e2e_wait_for "No drum patterns on record"
e2e_wait_for "Directory of Tambix Drum Patterns" 1

# A new pattern in slot 1: Kick on step 1, Snare on step 3, the repeat marker one step back.
e2e_keys F1
e2e_wait_for "Pattern: New Pattern"
e2e_keys Enter Right Right Up Up Enter F3 Left
e2e_wait_for "Use arrow keys to adjust marker"
expect_row 10 " Snare    ├─┼─┼─█─┼"
expect_row 12 " Kick     ├─█─┼─┼─┼"
expect_row 16 " Repeat   ├$(printf '─%.0s' $(seq 63))┤"

e2e_keys F4
e2e_wait_for "Save pattern to disk?"
e2e_keys Enter
e2e_wait_for "Enter pattern name:"
e2e_type "Rock"
e2e_keys Enter
wait_data "Rock"
e2e_wait_for "Pattern: Rock"
e2e_wait_for "Use arrow keys to adjust marker" 1

# Back to the directory: the pattern is listed and selected.
e2e_keys Escape
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_wait_for "Pattern: Rock" 1
expect_row 3 "    │ Rock                 │"

e2e_keys F2
e2e_wait_for "Rename pattern?"
e2e_keys y
e2e_wait_for "Change to:"
e2e_type "Roll"
e2e_keys Enter
wait_data "Roll"
e2e_wait_for "Use arrow keys to select pattern"
expect_row 3 "    │ Roll                 │"
e2e_wait_for "Pattern: Roll" 1

e2e_keys F3
e2e_wait_for "Delete pattern?"
e2e_keys y
wait_data ""
e2e_wait_for "No drum patterns on record"
e2e_wait_gone "Roll" 1

e2e_quit
e2e_restored || e2e_fail "the terminal modes were not restored"
echo "PASS"
