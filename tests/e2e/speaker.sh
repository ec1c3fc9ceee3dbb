#!/usr/bin/env bash
# The speaker output in a real terminal, with a FIFO standing in for the beeper's event device (no
# beeper here): a played pattern's events are the speaker model's tones, the speaker is left silent
# on every way out (Esc, SIGTERM, a crash) and while Ctrl+Z has stopped the program, a voice cut by
# Ctrl+Z resumes in time after fg, and a device that does not open or is no speaker (the library
# itself) is named in one line after the terminal is restored, and left as it was.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"

e2e_program "${1:-}"
export TAMBIX_AUDIO=speaker
fifo=$E2E_TMP/beeper
mkfifo "$fifo"
export TAMBIX_SPEAKER_DEVICE=$fifo
reader=""
# A failure may leave the program stopped and the reader waiting for it: both go by their ids.
speaker_cleanup() {
  local program
  program=$(e2e_pid 2>/dev/null) && [[ -n $program ]] && kill -KILL "$program" 2>/dev/null
  [[ -n $reader ]] && kill "$reader" 2>/dev/null
  e2e_cleanup
}
trap speaker_cleanup EXIT

# pattern_dir VOICE: a directory whose pattern 1, "Beat", is 32 steps of VOICE at tempo 67.
pattern_dir() {
  local d
  d=$(e2e_tempdir)
  {
    dat_pattern_block "$(dat_pad20 Beat)" 32 67 "$1"
    for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
    for _ in $(seq 48); do dat_song_block "" Off 34; done
  } >"$d/TAMBIX.DAT"
  echo "$d"
}
claves=$(pattern_dir 5)
drips=$(pattern_dir 2)  # each step a 65 ms sweep: a tone sounds most of the time

# listen FILE: copies what the program writes to the FIFO into FILE until the program closes it.
# Holding the FIFO open for writing until let_go waits for the reader to be in place.
listen() {
  cat "$fifo" >"$1" &
  reader=$!
  exec 3>"$fifo"
}
let_go() { exec 3>&-; }
heard() { wait "$reader"; }
# The SND_TONE values in FILE, one a line (struct input_event on x86-64: 24 bytes, the value last).
values() { od -An -v -t d4 -w24 "$1" | awk '$5 != 131090 { print "not EV_SND/SND_TONE: " $0; next } { print $6 }'; }
# The values as one line.
value_line() { values "$1" | tr '\n' ' '; }
silent() { [[ $(values "$1" | tail -1) == 0 ]]; }
some_tones() { [[ $(values "$1" | grep -cv '^0$') -gt "${2:-0}" ]]; }
# resumed FILE: judged by the times the speaker set the events (each one's stamp, in µs), the
# longest pause (a stop), and the tones after it up to the next silence: prints the pause, how many
# tones, the time from the first of them to the last, the first one's value, and the value of the
# file's first tone.
resumed() {
  od -An -v -t d4 -w24 "$1" | awk '
    { t[NR] = $1 * 1000000 + $3; v[NR] = $6; if (start == "" && $6 != 0) start = $6 }
    END {
      for (i = 2; i <= NR; i++) if (t[i] - t[i - 1] > pause) { pause = t[i] - t[i - 1]; g = i }
      if (!g) { print 0, 0, 0, 0, 0; exit }
      for (n = 0; g + n <= NR && v[g + n] != 0; n++) {}
      printf "%.0f %d %.0f %d %d\n", pause, n, n ? t[g + n - 1] - t[g] : 0, v[g], start
    }'
}

# play DIR FILE: starts the program on DIR with its events going to FILE, and plays pattern 1.
play() {
  listen "$2"
  e2e_start 80 25 "$1" "$bin" 3>&-  # the FIFO stays open for writing only here
  e2e_wait_for "Root Menu"
  let_go
  e2e_keys F1
  e2e_wait_for "Directory of Tambix Drum Patterns"
  e2e_keys F1
  e2e_wait_for "Pattern: Beat"
  e2e_keys F1
  e2e_wait_for "Press F1 to stop"
}

# Claves (3000 Hz: divisor 397, the SND_TONE value 3005), stopped with F1, Esc out of every screen:
# the silence at opening, whole voices of tone, stop, stop, and the silence at closing.
events=$E2E_TMP/claves.events
play "$claves" "$events"
e2e_until "no Claves reached the speaker" some_tones "$events" 3
e2e_quit
heard
[[ -z $(e2e_stderr) ]] || e2e_fail "the program wrote on stderr"
[[ $(value_line "$events") =~ ^0\ (3005\ 0\ 0\ )+0\ $ ]] ||
  e2e_fail "the Claves were not the speaker model's tones: $(value_line "$events" | cut -c1-300)"

# Ended from outside in the middle of the Drips: by SIGTERM (handled at the next wait) and by a
# crash (the speaker's thread dies with the program, mid-sweep): the last event silences.
for case in TERM:143 SEGV:139; do
  signal=${case%%:*}
  events=$E2E_TMP/$signal.events
  play "$drips" "$events"
  e2e_until "no Drip reached the speaker" some_tones "$events" 2000
  kill -"$signal" "$(e2e_pid)"
  [[ $(e2e_wait_exit) == "${case##*:}" ]] || e2e_fail "SIG$signal: not the status ${case##*:}"
  heard
  silent "$events" || e2e_fail "SIG$signal left the speaker sounding"
  e2e_restored || e2e_fail "SIG$signal: the terminal modes were not restored"
done

# Ctrl+Z in the middle of the Drips: silent while stopped, and after fg the rest of a Drip cut in its
# sweep resumes in time. The program stops at its next wait, so up to the lead (10 ms, some 330
# tones 30 µs apart) of the sweep is left to the speaker. Each tone is set no earlier than its time:
# from the first set after fg to the last they take as long as their spacing gives, less how late
# that first one was; a burst takes a fortieth of it. A busy machine may make that first one late
# by some milliseconds, so half the spacing is enough, and a stop that came at once is tried again
# (at most three are): a burst comes at every stop. Played anew for each stop (the harness brings
# a program back from one only), until one cuts a sweep with at least 100 tones to go.
judged=0
bursts=""
for try in $(seq 20); do
  events=$E2E_TMP/stopped$try.events
  play "$drips" "$events"
  e2e_until "no Drip reached the speaker" some_tones "$events" 2000
  e2e_keys C-z
  e2e_wait_stopped
  # Once what the program wrote before it stopped has reached the file, the last of it is a stop.
  e2e_until "the speaker sounded on while the program was stopped" silent "$events"
  stopped_at=$(values "$events" | grep -cv '^0$')
  sleep 0.2
  e2e_resume
  e2e_until "the Drips did not go on after fg" some_tones "$events" $((stopped_at + 2000))
  e2e_quit "after a suspension"
  heard
  silent "$events" || e2e_fail "the speaker was left sounding after Ctrl+Z and Esc"
  bad=$(values "$events" | grep -c 'not EV_SND' || true)
  ((bad == 0)) || e2e_fail "$bad events were not tones"
  read -r pause count span value start < <(resumed "$events")
  ((pause >= 200000)) || e2e_fail "no stop in the times the tones were set (the longest pause: $pause µs)"
  ((value != 0 && value != start && count >= 100)) || continue
  judged=$((judged + 1))
  ((span * 2 >= (count - 1) * 30)) && break
  bursts+=" $count tones in $span µs, not $(((count - 1) * 30)) µs;"
  ((judged < 3)) || e2e_fail "after fg the rest of a cut Drip came at once:$bursts"
done
((judged)) || e2e_fail "in 20 stops none cut a Drip's sweep with 100 tones to go"

# The library itself as the device: refused, and left byte for byte as it was.
cp "$claves/TAMBIX.DAT" "$E2E_TMP/library.before"
export TAMBIX_SPEAKER_DEVICE=TAMBIX.DAT
e2e_start 80 25 "$claves" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "with TAMBIX.DAT as the device"
expected="tambix: no sound: TAMBIX_AUDIO=speaker, but TAMBIX_SPEAKER_DEVICE=TAMBIX.DAT is a regular file,"
expected+=" not an event device, a console or a FIFO"
[[ $(e2e_stderr) == "$expected" ]] || e2e_fail "with TAMBIX.DAT as the device, stderr was \"$(e2e_stderr)\""
cmp -s "$E2E_TMP/library.before" "$claves/TAMBIX.DAT" || e2e_fail "TAMBIX.DAT as the device was changed"

# A device that does not open: the program runs silently and says why once the terminal is back.
export TAMBIX_SPEAKER_DEVICE=$E2E_TMP/no-such-device
e2e_start 80 25 "$claves" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "without a device"
expected="tambix: no sound: TAMBIX_AUDIO=speaker, but TAMBIX_SPEAKER_DEVICE=$TAMBIX_SPEAKER_DEVICE"
expected+=" did not open (No such file or directory)"
[[ $(e2e_stderr) == "$expected" ]] || e2e_fail "without a device, stderr was \"$(e2e_stderr)\""
echo "PASS: speaker"
