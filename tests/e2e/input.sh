#!/usr/bin/env bash
# What reaches the program from a real terminal (tmux) besides single keys: pastes into the name
# field and elsewhere, a mebibyte pasted during playback (bracketed and not), and the terminal going
# away during playback and in an editor.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
dir=$(e2e_tempdir)
export TAMBIX_AUDIO=alsa TAMBIX_AUDIO_DEVICE=null  # alsa-lib's null device: no sound server needed

# Slot 1: "Beat", 8 Clicks at tempo 34.
{
  dat_pattern_block "$(dat_pad20 Beat)" 8 34 3
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"

# paste TEXT [-p]: TEXT pasted into the pane as a terminal pastes it (-p: bracketed, as the
# program has asked for).
paste() {
  printf '%s' "$1" >"$E2E_TMP/buffer"
  e2e_tmux load-buffer -b paste "$E2E_TMP/buffer"
  e2e_tmux paste-buffer -b paste -t e2e "${@:2}"
}
mebibyte_of() { head -c 1048576 /dev/zero | tr '\0' "$1"; }

start_in_directory() {  # [DIR]
  e2e_start 80 25 "${1:-$dir}" "$bin"
  e2e_wait_for "Root Menu" 10
  e2e_keys F1
  e2e_wait_for "Directory of Tambix Drum Patterns"
}
start_playing() {
  start_in_directory
  e2e_keys F1
  e2e_wait_for "Pattern: Beat"
  e2e_keys F1
  e2e_wait_for "Press F1 to stop"
}
still_playing() { e2e_on_screen "Press F1 to stop"; }
peak_memory_kb() { awk '$1 == "VmHWM:" { print $2 }' "/proc/$1/status"; }

# A paste is typed into the name field, its printable ASCII only and by the field's rules (20
# characters); elsewhere it does nothing, even where its text would be keys (ESC O P is F1).
renamed=$(e2e_tempdir)
cp "$dir/TAMBIX.DAT" "$renamed"
start_in_directory "$renamed"
paste $'\eOP1' -p
e2e_keys F3
e2e_wait_for "Delete pattern?"  # the paste opened nothing: F3 still asks here
e2e_keys n
e2e_wait_gone "Delete pattern?"
e2e_keys F2
e2e_wait_for "Rename pattern?"
e2e_keys y
e2e_wait_for "Change to:"
paste $'Pasted\r\nname\twith é and more' -p
e2e_wait_for "Pastednamewith  and " 5
e2e_keys Enter
e2e_wait_for "│ Pastednamewith  and  │"
grep -q '^Pastednamewith  and '$'\r''$' "$renamed/TAMBIX.DAT" || e2e_fail "the pasted name was not saved"

# A name typed faster than the program reads, arriving in one read (as over ssh): the field takes
# the first 20 characters, as it does when they come one by one.
e2e_keys F2
e2e_wait_for "Rename pattern?"
e2e_keys y
e2e_wait_for "Change to:"
paste ABCDEFGHIJKLMNOPQRSTUVWXYZ
e2e_wait_for "Change to: ABCDEFGHIJKLMNOPQRST" 5
e2e_keys Enter
e2e_wait_for "│ ABCDEFGHIJKLMNOPQRST │"
grep -q '^ABCDEFGHIJKLMNOPQRST'$'\r''$' "$renamed/TAMBIX.DAT" || e2e_fail "the name typed in one read was not saved whole"

# The wheel's mouse reports (SGR and X10, as the terminal sends them while the program has mouse
# reports on) do nothing; the key after them still acts.
shown=$(e2e_capture -e)
paste $'\e[<65;40;12M\e[<65;40;12M\e[<64;40;12M\e[Ma((\e[M`(('
sleep 0.5
[[ $(e2e_capture -e) == "$shown" ]] || e2e_fail "the wheel's mouse reports changed the screen"
e2e_keys Down
screen_changed() { [[ $(e2e_capture -e) != "$shown" ]]; }
e2e_poll 5 screen_changed || e2e_fail "Down after the mouse reports did nothing"
e2e_quit "after the pastes"
e2e_restored || e2e_fail "the terminal modes were not restored after the pastes"

# A mebibyte of ";" (a stop key of playback) pasted during playback: it is ignored, memory stays
# bounded, and then F1 stops the playback and Ctrl+C ends the program.
start_playing
pid=$(e2e_pid)
before_kb=$(peak_memory_kb "$pid")
paste "$(mebibyte_of ';')" -p
sleep 1
still_playing || e2e_fail "a bracketed paste stopped the playback"
after_kb=$(peak_memory_kb "$pid")
((after_kb - before_kb < 1024)) || e2e_fail "a 1 MiB paste took $((after_kb - before_kb)) KiB"
e2e_keys F1
e2e_wait_gone "Press F1 to stop"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
paste "$(mebibyte_of ';')" -p
e2e_keys C-c
[[ $(e2e_wait_exit) == 130 ]] || e2e_fail "Ctrl+C after a paste during playback did not end with 130"
e2e_restored || e2e_fail "the terminal modes were not restored after Ctrl+C"

# The same paste unbracketed is a flood of keys: the playback takes one a step, the keyboard holds
# fifteen, and F1 after it still stops the playback.
start_playing
paste "$(mebibyte_of 'x')"
e2e_quit "after an unbracketed flood"  # F1 stops the playback first

# The terminal going away (its pane closed), during playback and in an editor, again and again:
# status 129 every time. The terminal is gone, so only the status can be read.
hang_up() {  # WHAT
  local wrapper
  wrapper=$(e2e_pane '#{pane_pid}')
  e2e_tmux kill-pane -t e2e
  status=$(e2e_wait_exit)
  kill "$wrapper" 2>/dev/null
  [[ $status == 129 ]] || e2e_fail "closing the terminal $1 ended with status $status, not 129"
}
for _ in $(seq 5); do
  start_playing
  hang_up "during playback"
  start_in_directory
  e2e_keys F1
  e2e_wait_for "Pattern: Beat"
  hang_up "in the pattern editor"
done

echo "input: all checks passed"
