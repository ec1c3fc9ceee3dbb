#!/usr/bin/env bash
# Songs in a real terminal (tmux): build a song of two modules, toggle repeat, save it, check the
# screen and the bytes of TAMBIX.DAT, and find that a pattern the song uses cannot be deleted.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
dir=$(e2e_tempdir)

CR=$'\r'
patterns_part() {
  dat_pattern_block "$(dat_pad20 'Beat One')" 4 34 5
  dat_pattern_block "$(dat_pad20 'Beat Two')" 8 20 8
  for _ in $(seq 46); do dat_pattern_block "" 32 34 1; done
}

{ patterns_part; for _ in $(seq 48); do dat_song_block "" Off 34; done; } >"$dir/TAMBIX.DAT"

# The song saved below, in slot 1, and the 47 empty ones after it.
expected=$E2E_TMP/expected.dat
{
  patterns_part
  dat_song_block "$(dat_pad20 'Two Step')" On 34 'Beat One' 1 2 'Beat Two' 2 3
  for _ in $(seq 47); do dat_song_block "" Off 34; done
} >"$expected"

e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_wait_for "Play/edit songs" 1

# Root menu F2: the empty song directory.
e2e_keys F2
e2e_wait_for "No songs on record"
e2e_wait_for "Directory of Tambix Songs" 1

# F1: a new song; module 1 is pattern 1 for 1 cycle.
e2e_keys F1
e2e_wait_for "Song: New Song"
e2e_wait_for "Pattern: Beat One" 1
# Cycles of module 1 up to 2; on module 2 (free) Insert adds pattern 1, Up makes it pattern 2;
# its cycles up to 3; F3 turns repeat on.
e2e_keys Enter Up Enter Enter IC Up Enter Up Up F3
e2e_wait_for "├─── On ────┤"
e2e_wait_for "Cycles: 3" 2
[[ $(e2e_row 2) == "│  Beat One              ││   2  ├─── On ────┤                        ││      │"* ]] ||
  e2e_fail "module 1 or the repeat switch is not as expected: $(e2e_row 2)"
[[ $(e2e_row 5) == "│  Beat Two              ││   3  │"* ]] || e2e_fail "module 2 is not as expected: $(e2e_row 5)"

# F4: the save question, then the name for a new song at (50, 24).
e2e_keys F4
e2e_wait_for "Save song to disk?"
e2e_keys Enter
e2e_wait_for "Enter song name:"
e2e_type "Two Step"
e2e_keys Enter
e2e_wait_for "Song: Two Step"
e2e_wait_for "Press RETURN to change fields" 2
e2e_settle
cmp -s "$dir/TAMBIX.DAT" "$expected" || {
  diff <(tr -d "$CR" <"$expected") <(tr -d "$CR" <"$dir/TAMBIX.DAT") | head -20 >&2
  e2e_fail "TAMBIX.DAT does not hold the saved song as expected"
}

# F1 plays the song (repeat is on, so it runs until stopped); ";" stops it like F1.
e2e_keys F1
e2e_wait_for "Module   1"
e2e_wait_for "Module      2" 5
e2e_wait_for "Press F1 to stop" 1
e2e_type "\\;"  # a bare ";" would be a tmux command separator
e2e_wait_gone "Module"
e2e_wait_for "Ins───────Add module" 2
e2e_wait_for "Press RETURN to change fields" 1
cmp -s "$dir/TAMBIX.DAT" "$expected" || e2e_fail "playback changed TAMBIX.DAT"

# Esc: the directory lists the song; Esc again: the root menu.
e2e_keys Escape
e2e_wait_for "│ Two Step"
e2e_wait_for "Song: Two Step" 1
e2e_keys Escape
e2e_wait_for "Root Menu"

# Pattern 2 is used by the song: its deletion is refused and nothing is written.
saved=$E2E_TMP/saved.dat
cp "$dir/TAMBIX.DAT" "$saved"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys Down F3
e2e_wait_for "Delete pattern?"
e2e_keys y
e2e_wait_for "Pattern employed by song module"
e2e_wait_for "Operation cancelled" 1
e2e_wait_gone "Pattern employed by song module" 5
cmp -s "$dir/TAMBIX.DAT" "$saved" || e2e_fail "the refused deletion changed TAMBIX.DAT"
e2e_capture | grep -qF "Beat Two" || e2e_fail "pattern 2 is no longer listed"

e2e_quit
cmp -s "$dir/TAMBIX.DAT" "$saved" || e2e_fail "leaving the program changed TAMBIX.DAT"
echo "songs end-to-end: ok"
