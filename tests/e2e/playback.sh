#!/usr/bin/env bash
# Playback in a real terminal (tmux) with the sound going through the real alsa-lib into a file sink:
# a pattern played, its tempo changed and stopped with each kind of key, a song that ends by itself
# and one that repeats, then the step onsets measured in the file the sink wrote.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
onsets_awk=$(cd "$(dirname "$0")" && pwd)/onsets.awk
dir=$(e2e_tempdir)

INVERSE=$'\e[38;5;16m\e[48;5;248m'  # black on light grey, as tmux-256color shows them

# Clicks: 8 Clicks (43 ms each), tempo 34. Claves: 4 Claves (46 ms each), tempo 20, which songs ignore.
{
  dat_pattern_block "$(dat_pad20 Clicks)" 8 34 3
  dat_pattern_block "$(dat_pad20 Claves)" 4 20 5
  for _ in $(seq 46); do dat_pattern_block "" 32 34 1; done
  dat_song_block "$(dat_pad20 Once)" Off 34 Clicks 1 2 Claves 2 1
  dat_song_block "$(dat_pad20 Loop)" On 43 Claves 2 1 Clicks 1 1
  for _ in $(seq 46); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"
saved=$E2E_TMP/saved.dat
cp "$dir/TAMBIX.DAT" "$saved"

# Every run gets a sink file of its own; only this configuration takes part, no sound card needed.
# WAV, so the file carries its rate and sample size, and its header is completed when the device closes.
sink_for_run() {  # FILE
  cat >"$E2E_TMP/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$1"
  format "wav"
}
EOF
}
export ALSA_CONFIG_PATH=$E2E_TMP/asound.conf TAMBIX_AUDIO=alsa
unset TAMBIX_AUDIO_DEVICE
# A lead no stall of this machine can outlast: a voice the program stamps late is never moved.
export TAMBIX_AUDIO_LATENCY_MS=400

# e2e_until DESCRIPTION COMMAND...: polls COMMAND until it succeeds, for at most E2E_TIMEOUT seconds.
row_starts() { [[ $(e2e_row "$1") == "$2"* ]]; }
row_holds() { [[ $(e2e_row "$1") == *"$2"* ]]; }
attr_row_holds() { e2e_capture -e | sed -n "${1}p" | grep -qF -- "$2"; }
wait_row() { e2e_until "row $1 does not start with \"$2\"" row_starts "$@"; }
wait_in_row() { e2e_until "row $1 does not hold \"$2\"" row_holds "$@"; }
wait_attr() { e2e_until "row $1 does not hold $(printf '%q' "$2")" attr_row_holds "$@"; }

# bar_is KEY LABEL1..LABEL4: the command line of F<KEY> (rows 20 to 23) is the inverse bar, the
# other lines are shown plainly ("-" for a row that holds no command line).
bar_is() {
  local bar=$1 k screen row
  shift
  local labels=("$@")
  screen=$(e2e_capture -e)
  for k in 1 2 3 4; do
    [[ ${labels[k - 1]} == - ]] && continue
    row=$(sed -n "$((19 + k))p" <<<"$screen")
    if ((k == bar)); then
      [[ $row == *"${INVERSE}  F$k${labels[k - 1]}"* ]] || return 1
    else
      [[ $row != *"${INVERSE}  F$k"* && $row == *"F$k"*"${labels[k - 1]}"* ]] || return 1
    fi
  done
}
PATTERN_LINES=("────────Play pattern" "────────Edit structure" "────────Set repeat marker" "────────Save pattern")
SONG_LINES=("────────Play song" "────────Edit structure" - "────────Save song")
pattern_bar() { e2e_until "the F$1 line is not the only inverse bar" bar_is "$1" "${PATTERN_LINES[@]}"; }
song_bar() { e2e_until "the F$1 line is not the only inverse bar" bar_is "$1" "${SONG_LINES[@]}"; }

tempo_row() { printf ' Tempo    %s ' "$(printf '▐%.0s' $(seq "$1"))"; }
wait_tempo() { wait_row 18 "$(tempo_row "$1")"; }
# The playback help in the help box.
wait_play_help() {
  wait_in_row 23 "Use arrow keys to change tempo"
  wait_in_row 24 "Press F1 to stop"
}
# A step's block lit in bright white on the Click row while it sounds: the screen follows the beat.
wait_lit() { wait_attr 5 $'\e[38;5;231m█'; }
# A pause between playbacks, so that the file shows where one ends and the next begins.
pause() { sleep 0.5; }
unchanged() { cmp -s "$dir/TAMBIX.DAT" "$saved" || e2e_fail "$1 changed TAMBIX.DAT"; }

# run_start SINK starts the program with its own sink file; run_end leaves it, checks for a clean
# exit and records how long the program ran.
started=0
run_start() {
  sink_for_run "$1"
  started=$(date +%s%N)
  e2e_start 80 25 "$dir" "$bin"
}
run_end() {
  e2e_quit
  e2e_restored || e2e_fail "the terminal modes were not restored"
  [[ ! -s $E2E_RUN/stderr ]] || e2e_fail "the program wrote on stderr"
  ran_ms=$((($(date +%s%N) - started) / 1000000))
}

# Pattern playback.
pattern_wav=$E2E_TMP/pattern.wav
run_start "$pattern_wav"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Clicks"
pattern_bar 2

# F1 plays from Edit structure: the Play pattern bar, the tempo help, a lit block.
e2e_keys F1
pattern_bar 1
wait_play_help
wait_lit
wait_tempo 34
sleep 1.2  # a run of steps at tempo 34 for the file
# Up raises by one, PgDn by ten, Home goes to 1, End to 67; each redraws the bar on row 18.
e2e_keys Up
wait_tempo 35
e2e_keys NPage
wait_tempo 45
e2e_keys Home
wait_tempo 1
e2e_keys End
wait_tempo 67
sleep 0.3  # a few steps at tempo 67 for the file
# F1 stops and returns to Edit structure; the tempo stays as set.
e2e_keys F1
pattern_bar 2
wait_in_row 23 "Use arrow keys to move pointers"
wait_tempo 67

# From Set repeat marker, F1 stops back into Set repeat marker.
e2e_keys F3
pattern_bar 3
pause
e2e_keys F1
pattern_bar 1
wait_lit
e2e_keys F1
pattern_bar 3
wait_in_row 23 "Use arrow keys to adjust marker"
# F2 stops into Edit structure, F3 into Set repeat marker.
pause
e2e_keys F1
pattern_bar 1
e2e_keys F2
pattern_bar 2
pause
e2e_keys F1
pattern_bar 1
e2e_keys F3
pattern_bar 3
# F4 stops into the save question; "n" keeps the file and returns to the mode before playback.
pause
e2e_keys F1
pattern_bar 1
e2e_keys F4
pattern_bar 4
e2e_wait_for "Save pattern to disk?"
e2e_keys n
pattern_bar 3
unchanged "F4 answered no"
# ";" shares its code with F1.
pause
e2e_keys F1
pattern_bar 1
wait_lit
e2e_type "\\;"  # a bare ";" is a tmux command separator
pattern_bar 3
wait_tempo 67
# Esc stops and leaves to the directory; the tempo changed during playback is discarded.
pause
e2e_keys F1
pattern_bar 1
e2e_keys Escape
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_wait_for "Pattern: Clicks" 1
unchanged "leaving after playback"
e2e_keys F1
e2e_wait_for "Pattern: Clicks"
wait_tempo 34
run_end
pattern_ran_ms=$ran_ms

# Song playback.
song_wav=$E2E_TMP/song.wav
run_start "$song_wav"
e2e_wait_for "Root Menu"
e2e_keys F2
e2e_wait_for "Directory of Tambix Songs"
e2e_keys F1
e2e_wait_for "Song: Once"
song_bar 2

# "Once" (repeat Off): module 1, then module 2, then it ends by itself back in Edit structure.
e2e_keys F1
song_bar 1
wait_play_help
wait_row 15 " Module   1 " 5
wait_attr 15 "${INVERSE} 1 "
wait_row 15 " Module      2 " 5
wait_attr 15 "${INVERSE} 2 "
song_bar 2 # the end of the song
wait_row 14 "         Ins───────Add module"
wait_row 15 "         Del───────Delete module"
wait_in_row 23 "Press RETURN to change fields"
unchanged "a song that ended"

# "Loop" (repeat On, tempo 43): it comes back to module 1; PgUp lowers the tempo by ten;
# F3 stops it and turns the repeat switch off.
pause
e2e_keys Escape
e2e_wait_for "Directory of Tambix Songs"
e2e_keys Down
e2e_wait_for "Song: Loop"
e2e_keys F1
e2e_wait_for "Song: Loop"
wait_attr 2 "${INVERSE} On "
wait_tempo 43
e2e_keys F1
song_bar 1
wait_row 15 " Module   1 " 5
wait_row 15 " Module      2 " 5
wait_row 15 " Module   1 " 5  # the restart rewrites the indicator
e2e_keys PPage
wait_tempo 33
e2e_keys F3
song_bar 2
wait_attr 2 "${INVERSE} Off "
wait_row 14 "         Ins───────Add module"
wait_row 15 "         Del───────Delete module"
wait_tempo 33
# Repeat on again, play, and Esc: the directory, with every change since opening discarded.
e2e_keys F3
wait_attr 2 "${INVERSE} On "
pause
e2e_keys F1
song_bar 1
wait_row 15 " Module   1 " 5
wait_row 15 " Module      2 " 5  # so that steps at tempo 33 are heard
e2e_keys Escape
e2e_wait_for "Directory of Tambix Songs"
unchanged "leaving a song after playback"
e2e_keys F1
e2e_wait_for "Song: Loop"
wait_tempo 43
wait_attr 2 "${INVERSE} On "
run_end
song_ran_ms=$ran_ms

# The sound that reached the device.
# analyse WAV: checks the header and the sound, and writes the onsets (ms from the start) to WAV.onsets.
analyse() {
  local wav=$1 rate bits length size fmt scale
  [[ -s $wav ]] || e2e_fail "the sink wrote no file $wav"
  rate=$(od -An -t u4 -j 24 -N 4 "$wav" | tr -d ' ')
  bits=$(od -An -t u2 -j 34 -N 2 "$wav" | tr -d ' ')
  length=$(od -An -t u4 -j 40 -N 4 "$wav" | tr -d ' ')
  size=$(stat -c %s "$wav")
  # The header's data length is set when the device closes, so it shows the program closed it.
  ((length == size - 44)) || e2e_fail "WAV data length $length, file holds $((size - 44)) bytes"
  case $bits in
    32) fmt=-f scale=1 ;;  # FLOAT_LE (alsa-lib's file plugin marks it as integer PCM)
    16) fmt=-d scale=32768 ;;
    *) e2e_fail "unexpected sample size $bits" ;;
  esac
  od -An -v "$fmt" -j 44 "$wav" | awk -v rate="$rate" -v scale="$scale" -f "$onsets_awk" >"$wav.report"
  audio_rate=$rate
  audio_frames=$(awk '$1 == "samples" { print $2 }' "$wav.report")
  audio_sounding=$(awk '$1 == "sounding" { print $2 }' "$wav.report")
  audio_peak=$(awk '$1 == "peak" { print $2 }' "$wav.report")
  awk -v rate="$rate" '$1 == "onset" { printf "%.3f\n", $2 * 1000 / rate }' "$wav.report" >"$wav.onsets"
}
# length_plausible RAN_MS: the file covers the run, less the start-up before the device opened.
length_plausible() {
  local ms=$((audio_frames * 1000 / audio_rate))
  # What was rendered ahead when the device closed is in the file too: up to the lead asked for.
  ((ms <= $1 + 100 + ${TAMBIX_AUDIO_LATENCY_MS:-0} && ms >= $1 - 2500)) || e2e_fail "the file lasts $ms ms for a run of $1 ms"
}
# spacings ONSETS FIRST LAST EXPECTED...: every spacing between onsets FIRST..LAST (counted from 1,
# LAST 0 for all) is within 2 ms of one of EXPECTED, or over 300 ms: a pause between playbacks.
# Prints the number of playbacks found and how many of EXPECTED were heard.
spacings() {
  local file=$1 first=$2 last=$3
  shift 3
  awk -v first="$first" -v last="$last" -v expected="$*" '
    BEGIN { n = split(expected, want, " ") }
    NR >= first && (last == 0 || NR <= last) {
      if (NR > first) {
        d = $1 - previous
        if (d > 300) { sessions++ }
        else {
          best = 1e9
          for (k = 1; k <= n; k++) { e = d - want[k]; if (e < 0) e = -e; if (e < best) { best = e; nearest = k } }
          if (best > 2) { printf "onset %d: spacing %.3f ms\n", NR, d > "/dev/stderr"; bad = 1 }
          else if (!(nearest in heard)) { heard[nearest] = 1; kinds++ }
        }
      }
      previous = $1
    }
    END { print sessions + 1, kinds + 0; exit bad }' "$file"
}
# on_the_beat ONSETS LENGTH...: onset k + 1 lies within 2 ms of onset 1 plus the first k step
# lengths, so the steps neither wander nor drift.
on_the_beat() {
  local file=$1
  shift
  awk -v lengths="$*" '
    BEGIN { n = split(lengths, step, " ") }
    NR == 1 { at = $1 }
    NR > 1 && NR <= n + 1 {
      at += step[NR - 1]
      if ($1 - at < -2 || $1 - at > 2) { printf "onset %d is %.3f ms off\n", NR, $1 - at > "/dev/stderr"; bad = 1 }
    }
    END { exit bad || NR <= n }' "$file"
}
# Step lengths: the voice (Click 43 ms, Claves 46 ms) plus step_delay_ms(tempo) = (68 - tempo) * 224 / 100.
step_ms() { echo $(($1 + (68 - $2) * 224 / 100)); }

analyse "$pattern_wav"
length_plausible "$pattern_ran_ms"
((audio_sounding > 0)) || e2e_fail "the pattern run is silent"
awk -v p="$audio_peak" 'BEGIN { exit !(p >= 0.1) }' || e2e_fail "the pattern run's peak is only $audio_peak"
count=$(wc -l <"$pattern_wav.onsets")
((count >= 20)) || e2e_fail "only $count onsets in the pattern run"
# Before the first tempo key, a run of Clicks at tempo 34.
on_the_beat "$pattern_wav.onsets" $(for _ in $(seq 8); do step_ms 43 34; done) ||
  e2e_fail "the first steps are not $(step_ms 43 34) ms apart"
# Every step has the length of one of the tempos set, and each of them was heard.
heard=$(spacings "$pattern_wav.onsets" 1 0 $(for t in 34 35 45 1 67; do step_ms 43 $t; done)) ||
  e2e_fail "pattern step spacings off the tempos played"
read -r sessions kinds <<<"$heard"
((sessions == 7)) || e2e_fail "$sessions playbacks found in the pattern run, expected 7"
((kinds == 5)) || e2e_fail "the steps of only $kinds of the 5 tempos set were heard"
echo "pattern run: $count onsets in $sessions playbacks, $((audio_frames * 1000 / audio_rate)) ms of sound file for $pattern_ran_ms ms run"

analyse "$song_wav"
length_plausible "$song_ran_ms"
((audio_sounding > 0)) || e2e_fail "the song run is silent"
# "Once": 16 Clicks and 4 Claves at tempo 34, then the song stops by itself.
on_the_beat "$song_wav.onsets" $(for _ in $(seq 16); do step_ms 43 34; done; for _ in $(seq 3); do step_ms 46 34; done) ||
  e2e_fail "the song that ends by itself is off its steps"
awk 'NR == 20 { last = $1 } NR == 21 { exit !($1 - last > 300) }' "$song_wav.onsets" ||
  e2e_fail "the song did not stop after 20 steps"
# "Loop" at tempo 43, then 33 after PgUp: Click and Claves steps at the song's tempo, never the
# pattern's own.
heard=$(spacings "$song_wav.onsets" 21 0 $(for t in 43 33; do step_ms 43 $t; step_ms 46 $t; done)) ||
  e2e_fail "the repeating song's spacings are off"
read -r sessions kinds <<<"$heard"
((sessions == 2)) || e2e_fail "$sessions playbacks of the repeating song found, expected 2"
((kinds >= 3)) || e2e_fail "the repeating song's steps show only $kinds of its step lengths"
echo "song run: $(wc -l <"$song_wav.onsets") onsets, $((audio_frames * 1000 / audio_rate)) ms of sound file for $song_ran_ms ms run"

# No device at all: the program runs silently and says so in one line once the terminal is back.
nosound_dir=$(e2e_tempdir)
TAMBIX_AUDIO_DEVICE=tambix_no_such_device e2e_start 80 25 "$nosound_dir" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "without a device"
[[ $(wc -l <"$E2E_RUN/stderr") == 1 ]] && grep -q '^tambix: no sound: .*tambix_no_such_device' "$E2E_RUN/stderr" ||
  e2e_fail "without a device: not one line on stderr: $(cat "$E2E_RUN/stderr")"
e2e_restored || e2e_fail "without a device: the terminal was not restored"
echo "no device: $(cat "$E2E_RUN/stderr")"

echo "PASS"
