#!/usr/bin/env bash
# Live MIDI out through a real PipeWire (KIND pipewire; the other servers have nothing to do here):
# the real program in tmux plays a pattern and a song while graph_record records Tambix's audio
# port and its MIDI port (tambix-midi:midi_out, linked to the recorder by TAMBIX_MIDI_CONNECT) on
# the same frames, and pw-mididump, linked with pw-link, prints what it gets. Every note on lies on
# the frame its voice starts in the audio, its note off where the voice ends, with the keys of the
# steps in order, then All Notes Off after the stop; pw-mididump gets the same messages as far
# apart; Ctrl+Z ends every note. Then a restart of the daemon: the port is there again, linked
# again by TAMBIX_MIDI_CONNECT and as it was by hand. Then MIDI alone (TAMBIX_AUDIO=none
# TAMBIX_MIDI=pipewire) through pw-mididump, TAMBIX_MIDI=none, and a daemon that does not answer.
# Arguments: the build folder, the server kind.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

e2e_program "${1:-}"
kind=${2:-pipewire}
if [[ $kind != pipewire ]]; then
  echo "skip: PipeWire's MIDI port is tested through PipeWire"
  exit 77
fi
build=$(cd "$(dirname "$bin")" && pwd)
for tool in graph_record midi_check midi_dump_check; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
dump_pid=""
trap '[[ -n $dump_pid ]] && kill "$dump_pid" 2>/dev/null; sound_stop; e2e_cleanup' EXIT
quantum=$(sound_test_block pipewire)
sound_start pipewire "$E2E_TMP/sound" "$build" "$quantum" || e2e_fail "no pipewire server"
sound_test_control
export TAMBIX_AUDIO_LATENCY_MS=400
dir=$(e2e_tempdir)

# Kit: the nine sounding voices in turn, tempo 40. Clicks: 8 Clicks. Once: Kit, then Clicks twice,
# at the song's tempo 50, and it ends.
{
  dat_pattern_block "$(dat_pad20 Kit)" 9 40 2 3 4 5 6 7 8 9 10
  dat_pattern_block "$(dat_pad20 Clicks)" 8 34 3
  for _ in $(seq 46); do dat_pattern_block "" 32 34 1; done
  dat_song_block "$(dat_pad20 Once)" Off 50 Kit 1 1 Clicks 2 2
  for _ in $(seq 47); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"
pattern_steps="2 3 4 5 6 7 8 9 10"
song_steps="$pattern_steps$(printf ' 3%.0s' $(seq 16))"

port_listed() { pw-link -o | grep -qx "tambix-midi:midi_out"; }
linked() { pw-link -l | grep -A3 -x "tambix-midi:midi_out" | grep -q -- "-> $1\$"; }
start_dump() {  # FILE
  pw-mididump >"$1" 2>/dev/null &
  dump_pid=$!
  e2e_poll 10 sh -c "pw-link -i | grep -qx midi-dump:input" || e2e_fail "pw-mididump is not in the graph"
}
stop_dump() { kill "$dump_pid" 2>/dev/null; wait "$dump_pid" 2>/dev/null; dump_pid=""; }

TAMBIX_MIDI_CONNECT="graph_record-midi:input" e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_poll 10 port_listed || e2e_fail "pw-link -o lists no tambix-midi:midi_out"
echo "ok: pw-link -o lists tambix-midi:midi_out beside $(pw-link -o | grep '^tambix:' | head -1)"

# Both recorders in the graph before the first step: the audio port's recorder with its MIDI node
# (linked to by the program itself), and pw-mididump (linked by pw-link, unless it runs already).
record() {  # NAME
  "$build/graph_record" pipewire-stream tambix "$E2E_TMP/$1.wav" --midi 2>"$E2E_TMP/$1.wav.log" &
  SOUND_RECORDER_PID=$!
  e2e_poll 10 linked graph_record-midi:input || e2e_fail "TAMBIX_MIDI_CONNECT did not link graph_record-midi:input"
  if [[ -z $dump_pid ]]; then
    start_dump "$E2E_TMP/$1.dump"
    pw-link tambix-midi:midi_out midi-dump:input || e2e_fail "pw-link could not link pw-mididump"
  fi
  sleep 1
}
check() {  # NAME midi_check's options
  sound_record_stop
  stop_dump
  "$build/midi_check" "$E2E_TMP/$1.wav" "${@:2}" >"$E2E_TMP/$1.report" 2>&1 ||
    { cat "$E2E_TMP/$1.report" "$E2E_TMP/$1.wav.log"; e2e_fail "$1: the MIDI is not in place"; }
  "$build/midi_dump_check" "$E2E_TMP/$1.dump" --same "$E2E_TMP/$1.wav.midi" --quantum "$quantum" >"$E2E_TMP/$1.dump.report" 2>&1 ||
    { cat "$E2E_TMP/$1.dump.report"; e2e_fail "$1: pw-mididump got other messages"; }
  echo "ok: $1: $(tr '\n' ' ' <"$E2E_TMP/$1.report")"
  echo "ok: $1: pw-mididump: $(tr '\n' ' ' <"$E2E_TMP/$1.dump.report")"
}

e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
record pattern
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 5
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
check pattern --steps "$pattern_steps"

e2e_root_menu
e2e_keys F2
e2e_wait_for "Directory of Tambix Songs"
e2e_keys F1
e2e_wait_for "Song: Once"
record song
e2e_keys F1
e2e_wait_for "Press F1 to stop"
e2e_wait_for "Press RETURN to change fields" 15  # the song ends by itself
sleep 1
check song --steps "$song_steps" --once

# Ctrl+Z while it plays: the notes end before the process stops. (Last before the restart: the
# voices after the resume keep the shift the stop gave them, out of the next recording's way.)
e2e_root_menu
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
record suspend
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 2
e2e_keys C-z
e2e_wait_stopped
sleep 0.5
sound_record_stop
stop_dump
e2e_resume
e2e_wait_for "Press F1 to stop"
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
"$build/midi_check" "$E2E_TMP/suspend.wav" --steps "$pattern_steps" >"$E2E_TMP/suspend.report"
e2e_report_is "$E2E_TMP/suspend.report" "after Ctrl+Z" ends_with_all_notes_off:1 notes_left_on:0 wrong_keys:0 \
  events_out_of_order:0
"$build/midi_dump_check" "$E2E_TMP/suspend.dump" --same "$E2E_TMP/suspend.wav.midi" --quantum "$quantum" >"$E2E_TMP/suspend.dump.report" ||
  { cat "$E2E_TMP/suspend.dump.report"; e2e_fail "after Ctrl+Z pw-mididump got other messages"; }
echo "ok: Ctrl+Z ends every note before the program stops"

# The daemon restarts while the program runs, pw-mididump linked to it by hand: the port is there
# again, TAMBIX_MIDI_CONNECT links it to the recorder's new MIDI node, the link made by hand is
# made again to pw-mididump's new one, and the MIDI is in place as before.
start_dump "$E2E_TMP/before.dump"
pw-link tambix-midi:midi_out midi-dump:input || e2e_fail "pw-link could not link pw-mididump"
sleep 0.5
sound_stop
stop_dump
sound_start pipewire "$E2E_TMP/sound" "$build" "$quantum" || e2e_fail "the daemon did not start again"
e2e_poll 20 port_listed || e2e_fail "no tambix-midi:midi_out after the daemon's restart"
e2e_poll 20 sh -c "pw-link -o | grep -qx tambix:output_MONO" || e2e_fail "no audio port after the daemon's restart"
echo "ok: after the daemon's restart pw-link -o lists tambix-midi:midi_out again"
start_dump "$E2E_TMP/restart.dump"
e2e_poll 10 linked midi-dump:input || e2e_fail "the link made by hand to pw-mididump is not made again"
echo "ok: the link made by hand is made again after the restart"
e2e_root_menu
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
record restart
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 5
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
check restart --steps "$pattern_steps"
e2e_quit
grep -qv "^tambix: the PipeWire server went away .*; Tambix played again through pipewire$" "$E2E_RUN/stderr" &&
  e2e_fail "the program wrote on stderr more than the restart's note"

# MIDI alone, the sound nowhere: the port without an audio port, linked at start to pw-mididump
# by TAMBIX_MIDI_CONNECT, timed by the graph's cycles.
start_dump "$E2E_TMP/alone.dump"
TAMBIX_AUDIO=none TAMBIX_MIDI=pipewire TAMBIX_MIDI_CONNECT=midi-dump:input e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_poll 10 linked midi-dump:input || e2e_fail "TAMBIX_MIDI_CONNECT did not link pw-mididump to the MIDI port alone"
! pw-link -o | grep -q "^tambix:" || e2e_fail "with TAMBIX_AUDIO=none an audio port is in the graph"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 5
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
stop_dump
"$build/midi_dump_check" "$E2E_TMP/alone.dump" --steps "$pattern_steps" --quantum "$quantum" \
  >"$E2E_TMP/alone.report" 2>&1 ||
  { cat "$E2E_TMP/alone.report"; e2e_fail "MIDI alone: the notes are not whole"; }
echo "ok: MIDI alone: $(tr '\n' ' ' <"$E2E_TMP/alone.report")"
e2e_quit
[[ ! -s $E2E_RUN/stderr ]] || e2e_fail "the program wrote on stderr"

# TAMBIX_MIDI=none: the audio port alone. A daemon that does not answer: one line once the
# terminal is restored.
TAMBIX_MIDI=none e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_poll 10 sh -c "pw-link -o | grep -qx tambix:output_MONO" || e2e_fail "with TAMBIX_MIDI=none no audio port"
! port_listed || e2e_fail "with TAMBIX_MIDI=none the MIDI port is in the graph"
e2e_quit "with TAMBIX_MIDI=none"
echo "ok: TAMBIX_MIDI=none leaves the MIDI port out"
PIPEWIRE_REMOTE=tambix-no-daemon-$$ TAMBIX_AUDIO=none TAMBIX_MIDI=pipewire e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "without a PipeWire daemon"
[[ $(e2e_stderr) == "tambix: no MIDI: TAMBIX_MIDI=pipewire, but no PipeWire daemon answers" ]] ||
  e2e_fail "without a PipeWire daemon the program said: $(e2e_stderr)"
echo "ok: $(e2e_stderr)"
