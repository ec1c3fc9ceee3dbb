#!/usr/bin/env bash
# Live MIDI out through a real JACK server (KIND jack; the other kinds have nothing to do here and
# exit 77): the real program in tmux plays a pattern and a song, and its audio and its MIDI port
# are recorded in the same cycles (graph_record): every note in order with its key, on the frame its
# voice starts in the audio, its note off where the voice ends, All Notes Off after every stop
# (F1, the song's end, Ctrl+Z, quitting) and no note left on. jack_midi_dump, connected through
# TAMBIX_MIDI_CONNECT, hears the same notes. Then TAMBIX_MIDI=none leaves the port out,
# TAMBIX_MIDI=jack without sound gives the port alone, and beside the ALSA output the same notes. Last, FluidSynth driven by the port and
# recorded: its notes follow Tambix's own audio by a constant attack per key, nothing drifting.
# Arguments: the build folder, the server kind.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

e2e_program "${1:-}"
kind=${2:-jack}
[[ $kind == jack ]] || exit 77
build=$(cd "$(dirname "$bin")" && pwd)
for tool in graph_record midi_check; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
sound_test_start "$kind" "$build"
export TAMBIX_AUDIO_LATENCY_MS=400
dir=$(e2e_tempdir)

{
  dat_pattern_block "$(dat_pad20 Kit)" 9 40 2 3 4 5 6 7 8 9 10
  dat_pattern_block "$(dat_pad20 Clicks)" 8 34 3
  dat_pattern_block "$(dat_pad20 Sparse)" 4 1 5 10 8 3
  for _ in $(seq 45); do dat_pattern_block "" 32 34 1; done
  dat_song_block "$(dat_pad20 Once)" Off 50 Kit 1 1 Clicks 2 2
  for _ in $(seq 47); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"
kit="2 3 4 5 6 7 8 9 10"
once="$kit 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3 3"

# The program's audio and MIDI, recorded in the same cycles.
recorder_pid=""
record() {  # FILE.wav [AUDIO_PORT]
  "$build/graph_record" jack "${2:-tambix:out}" "$1" tambix:midi_out 2>"$1.log" &
  recorder_pid=$!
  e2e_own "$recorder_pid"
  e2e_poll 10 sh -c "jack_lsp -c 2>/dev/null | grep -q 'graph_record:midi_in'" || e2e_fail "the recorder did not start"
  sleep 0.5
}
record_stop() {
  sleep 0.5
  kill -INT "$recorder_pid"
  wait "$recorder_pid" || e2e_fail "the recorder lost blocks: $(cat "$1.log")"
}
check() {  # RECORDING WHAT [midi_check options]
  "$build/midi_check" "$1" "${@:3}" >"$1.report" || { cat "$1.report"; e2e_fail "$2: the MIDI does not follow the audio"; }
  cat "$1.report"
}
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

# An independent client on the port, connected by the program itself.
jack_midi_dump -a tambix-dump >"$E2E_TMP/dump" 2>&1 &
dump_pid=$!
e2e_own "$dump_pid"
e2e_poll 10 sh -c "jack_lsp 2>/dev/null | grep -q '^tambix-dump:input'" || e2e_fail "jack_midi_dump did not start"

TAMBIX_MIDI_CONNECT=tambix-dump:input e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
jack_lsp -c >"$E2E_TMP/ports"
grep -A1 '^tambix:midi_out$' "$E2E_TMP/ports" | grep -q 'tambix-dump:input' ||
  e2e_fail "tambix:midi_out is not connected to TAMBIX_MIDI_CONNECT's port: $(cat "$E2E_TMP/ports")"
echo "ok: tambix:midi_out beside tambix:out, connected to TAMBIX_MIDI_CONNECT's port"

e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
record "$E2E_TMP/pattern.wav"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 5
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
record_stop "$E2E_TMP/pattern.wav"
check "$E2E_TMP/pattern.wav" "the pattern" --steps "$kit"
echo "ok: the pattern, every note on its voice's frame, All Notes Off after F1"

# Ctrl+Z while it plays: the notes end before the process stops.
record "$E2E_TMP/suspend.wav"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 2
e2e_keys C-z
e2e_wait_stopped
sleep 0.5
record_stop "$E2E_TMP/suspend.wav"
e2e_resume
e2e_wait_for "Press F1 to stop"
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
"$build/midi_check" "$E2E_TMP/suspend.wav" --steps "$kit" >"$E2E_TMP/suspend.wav.report"
e2e_report_is "$E2E_TMP/suspend.wav.report" "after Ctrl+Z" ends_with_all_notes_off:1 notes_left_on:0 wrong_keys:0 \
  events_out_of_order:0
echo "ok: Ctrl+Z ends every note before the program stops"

e2e_root_menu
e2e_keys F2
e2e_wait_for "Directory of Tambix Songs"
e2e_keys F1
e2e_wait_for "Song: Once"
sleep 1
record "$E2E_TMP/song.wav"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
e2e_wait_for "Press RETURN to change fields" 15  # the song ends by itself
sleep 1
record_stop "$E2E_TMP/song.wav"
check "$E2E_TMP/song.wav" "the song" --steps "$once" --once
echo "ok: the song, every note once on its voice's frame, All Notes Off at its end"

e2e_quit
[[ ! -s $E2E_RUN/stderr ]] || e2e_fail "the program wrote on stderr: $(e2e_stderr)"
sleep 0.5
kill "$dump_pid"
wait "$dump_pid" 2>/dev/null
# The same notes to the other client: as many, the last of all an All Notes Off (the quit's).
notes=$(grep -c ': 99 ' "$E2E_TMP/dump")
recorded=$(cat "$E2E_TMP"/{pattern,suspend,song}.wav.midi | grep -c ' 99 ')
((notes >= recorded)) || e2e_fail "jack_midi_dump heard $notes notes, the recordings $recorded"
tail -1 "$E2E_TMP/dump" | grep -q ': b9 7b 00' || e2e_fail "the last message jack_midi_dump heard: $(tail -1 "$E2E_TMP/dump")"
echo "ok: jack_midi_dump heard every note ($notes), and All Notes Off last, as the program quit"

# TAMBIX_MIDI=none: the audio port alone. TAMBIX_MIDI=jack without sound: the MIDI port alone.
TAMBIX_MIDI=none e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
jack_lsp >"$E2E_TMP/ports"
grep -qx 'tambix:out' "$E2E_TMP/ports" && ! grep -q 'tambix:midi_out' "$E2E_TMP/ports" ||
  e2e_fail "with TAMBIX_MIDI=none the ports are $(grep tambix "$E2E_TMP/ports")"
e2e_quit "with TAMBIX_MIDI=none"
TAMBIX_AUDIO=none TAMBIX_MIDI=jack e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
jack_lsp >"$E2E_TMP/ports"
grep -qx 'tambix:midi_out' "$E2E_TMP/ports" && ! grep -qx 'tambix:out' "$E2E_TMP/ports" ||
  e2e_fail "with TAMBIX_AUDIO=none TAMBIX_MIDI=jack the ports are $(grep tambix "$E2E_TMP/ports")"
e2e_quit "with the MIDI port alone"
echo "ok: TAMBIX_MIDI=none leaves the MIDI port out; TAMBIX_MIDI=jack without sound gives it alone"

# Beside another sound output (ALSA's null device here) the same requests reach the MIDI port.
printf 'pcm.!default { type null }\n' >"$E2E_TMP/null.conf"
ALSA_CONFIG_PATH=$E2E_TMP/null.conf TAMBIX_AUDIO=alsa TAMBIX_MIDI=jack e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
record "$E2E_TMP/beside.wav" system:playback_1
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 3
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
record_stop "$E2E_TMP/beside.wav"
e2e_quit "with the sound through ALSA and MIDI through JACK"
# The kit's keys in turn from Drip's, All Notes Off last.
awk '$2 == "99" { if ($3 != key[n++ % 9]) bad = 1 } END { exit bad || n < 9 || $2 != "b9" }
  BEGIN { split("4e 25 46 4b 43 2a 26 2d 24", k); for (i = 1; i <= 9; i++) key[i - 1] = k[i] }' "$E2E_TMP/beside.wav.midi" ||
  e2e_fail "beside the ALSA output the MIDI port sent: $(head -c 600 "$E2E_TMP/beside.wav.midi")"
echo "ok: TAMBIX_MIDI=jack beside the ALSA output: $(grep -c ' 99 ' "$E2E_TMP/beside.wav.midi") notes in order"

# A MIDI server asked for that does not answer: one line once the terminal is restored.
JACK_DEFAULT_SERVER=tambix-no-server-$$ TAMBIX_AUDIO=none TAMBIX_MIDI=jack e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_quit "without a MIDI server"
[[ $(e2e_stderr) == "tambix: no MIDI: TAMBIX_MIDI=jack, but no JACK server runs" ]] ||
  e2e_fail "without a JACK server the program said: $(e2e_stderr)"
echo "ok: $(e2e_stderr)"

# FluidSynth plays the MIDI of a pattern of sharp hits far apart. It starts each note where the
# cycle that brings it begins, so its attack is measured from there: constant per key, the same
# from the first notes to the last; from the note's own frame it is within a cycle of that.
soundfont=/usr/share/sounds/sf2/FluidR3_GM.sf2
[[ -f $soundfont ]] || e2e_fail "no $soundfont (package fluid-soundfont-gm)"
fluidsynth -a jack -m jack -i -s -o synth.reverb.active=0 -o synth.chorus.active=0 "$soundfont" \
  >"$E2E_TMP/fluidsynth.log" 2>&1 </dev/null &
fluid_pid=$!
e2e_own "$fluid_pid"
e2e_poll 20 sh -c "jack_lsp 2>/dev/null | grep -q '^fluidsynth-midi:midi_00'" || e2e_fail "fluidsynth did not start"
TAMBIX_MIDI_CONNECT=fluidsynth-midi:midi_00 e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys Down Down F1
e2e_wait_for "Pattern: Sparse"
record "$E2E_TMP/synth.wav"
"$build/graph_record" jack fluidsynth-midi:left "$E2E_TMP/fluid.wav" 2>"$E2E_TMP/fluid.wav.log" &
fluid_recorder=$!
sleep 1
e2e_keys F1
e2e_wait_for "Press F1 to stop"
sleep 8
e2e_keys F1
e2e_wait_for "Use arrow keys to move pointers"
sleep 1
kill -INT "$fluid_recorder"
wait "$fluid_recorder" || e2e_fail "the synthesiser's recorder lost blocks: $(cat "$E2E_TMP/fluid.wav.log")"
record_stop "$E2E_TMP/synth.wav"
e2e_quit "after FluidSynth played"
kill "$fluid_pid"
wait "$fluid_pid" 2>/dev/null
base() { awk '/frame 0 is/ { print $NF }' "$1"; }
offset=$(($(base "$E2E_TMP/fluid.wav.log") - $(base "$E2E_TMP/synth.wav.log")))
check "$E2E_TMP/synth.wav" "FluidSynth" --steps "5 10 8 3" --synth "$E2E_TMP/fluid.wav" --offset "$offset"
cycle_ms=$(awk '/cycles of/ { print $4 * 1000 / 48000; exit }' "$E2E_TMP/synth.wav.log")
awk -v cycle="$cycle_ms" '
  $1 == "synth_attack_spread_ms_max" && $2 > 1 { print "the attack of a key moves by " $2 " ms"; bad = 1 }
  $1 == "synth_drift_ms_max" && $2 > 1 { print "the attack drifts by " $2 " ms"; bad = 1 }
  $1 == "synth_attack_from_note_ms_min" && $2 < -cycle { print "a note heard " -$2 " ms before its frame"; bad = 1 }
  $1 == "synth_attack_from_note_ms_max" && $2 > 30 { print "a note heard " $2 " ms after its frame"; bad = 1 }
  END { exit bad }' "$E2E_TMP/synth.wav.report" || e2e_fail "FluidSynth does not follow Tambix's audio"
echo "ok: FluidSynth follows Tambix's audio by a constant attack per key, within a cycle, nothing drifting"
