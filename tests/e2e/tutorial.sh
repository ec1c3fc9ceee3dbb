#!/usr/bin/env bash
# The tutorial page, tambix-tutorial(7), followed step by step in a real terminal (tmux): its
# commands run as printed, its keys pressed and its names typed, and after each step the texts
# it quotes and the screen rows it shows must be on the screen (tutorial.awk reads the page).
# At the end TAMBIX.DAT must hold the patterns and the song the steps build, and tambix-render
# must have written the files the page names. Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
build=$(dirname "$bin")
here=$(cd "$(dirname "$0")" && pwd)
page=$here/../../man/tambix-tutorial.7.in
plan=$E2E_TMP/plan
awk -f "$here/tutorial.awk" "$page" >"$plan" || e2e_fail "tutorial.awk could not read $page"
if grep -q '^error' "$plan"; then
  grep '^error' "$plan" | cut -f2- >&2
  e2e_fail "the page breaks the rules its test reads it by"
fi

# The reader's shell: a fresh folder, the installed programs' names reaching the build's.
cd "$(e2e_tempdir)" || e2e_fail "no folder to start in"
export PATH=$build:$PATH
step=""
running=false
outputs=()

# The block's lines start rows of the screen, each below the one before.
rows_on_screen() {
  local -a screen
  mapfile -t screen < <(e2e_capture)
  local row=0 line
  for line in "${block[@]}"; do
    while ((row < ${#screen[@]})) && [[ ${screen[row]} != "$line"* ]]; do row=$((row + 1)); done
    ((row < ${#screen[@]})) || return 1
    row=$((row + 1))
  done
}

screen_changed() { [[ $(e2e_capture -e 2>/dev/null) != "$before" ]]; }

# Tambix ended by the steps before, with status 0, before the shell takes the next command.
tambix_ended() {
  local status
  status=$(e2e_wait_exit)
  [[ $status == 0 ]] || e2e_fail "$step: Tambix ended with status $status"
  e2e_restored || e2e_fail "$step: the terminal modes were not restored"
  running=false
}

block=()
while IFS=$'\t' read -r -u 3 kind text; do
  case $kind in
    step) step=$text ;;
    shell)
      if [[ $text == tambix ]]; then
        e2e_start 80 25 "$PWD" "$bin"
        running=true
      else
        ! $running || tambix_ended
        [[ $text =~ -o\ ([^ ]+) ]] && outputs+=("${BASH_REMATCH[1]}")
        out=$(eval "$text" 2>&1) || e2e_fail "$step: \"$text\" failed: $out"
      fi
      ;;
    key)
      # A key that follows Esc within 50 ms is read as Alt with that key, as a reader's never is:
      # the next key waits until the Esc has been taken (every Esc here changes the screen).
      [[ $text != Escape ]] || before=$(e2e_capture -e)
      e2e_keys "$text"
      [[ $text != Escape ]] || e2e_poll "$E2E_TIMEOUT" screen_changed || e2e_fail "$step: Esc changed nothing"
      ;;
    type) e2e_type "$text" ;;
    text) e2e_poll "$E2E_TIMEOUT" e2e_on_screen "$text" || e2e_fail "$step: \"$text\" is not on the screen" ;;
    row) block+=("$text") ;;
    rows)
      e2e_poll "$E2E_TIMEOUT" rows_on_screen || e2e_fail "$step: the screen does not show$(printf '\n%s' "${block[@]}")"
      block=()
      ;;
    *) e2e_fail "unknown line in the plan: $kind" ;;
  esac
done 3<"$plan"
! $running || e2e_fail "the tutorial leaves Tambix running"
((${#outputs[@]} >= 2)) || e2e_fail "the tutorial renders fewer than a pattern and a song: ${outputs[*]}"

# What the steps build: First beat (Kick, High Hat, Snare, High Hat, each a beat of four steps
# with Rest between, twice over; marker 16, played at tempo 44), Fill (a Kick, then the Snare on
# steps 13 to 16; marker 16) and First song (First beat three times, then Fill; repeat On).
expected=$E2E_TMP/expected.dat
{
  dat_pattern_block "$(dat_pad20 'First beat')" 16 44 10 1 7 1 8 1 7 1 10 1 7 1 8 1 7 1 \
    1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
  dat_pattern_block "$(dat_pad20 'Fill')" 16 34 10 1 1 1 1 1 1 1 1 1 1 1 8 8 8 8 \
    1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1
  for _ in $(seq 46); do dat_pattern_block "" 32 34 1; done
  dat_song_block "$(dat_pad20 'First song')" On 34 'First beat' 1 3 'Fill' 2 1
  for _ in $(seq 47); do dat_song_block "" Off 34; done
} >"$expected"
cmp -s TAMBIX.DAT "$expected" || {
  diff <(tr -d '\r' <"$expected") <(tr -d '\r' <TAMBIX.DAT) | head -20 >&2
  e2e_fail "TAMBIX.DAT does not hold the patterns and the song the tutorial builds"
}

for file in "${outputs[@]}"; do
  [[ $(head -c 4 "$file") == RIFF && $(head -c 12 "$file" | tail -c 4) == WAVE ]] ||
    e2e_fail "$file is not the WAV file the page names"
  (($(stat -c %s "$file") > 44)) || e2e_fail "$file holds no sound"
done
echo "tutorial end-to-end: ok"
