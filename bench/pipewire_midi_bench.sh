#!/usr/bin/env bash
# Live MIDI out through PipeWire against its own audio: live_audio_bench plays steps of every voice
# through a private PipeWire (the null sink, in real time) for SECONDS, its stream tambix and its
# MIDI port tambix-midi:midi_out recorded on the same frames (graph_record --midi, linked by
# TAMBIX_MIDI_CONNECT), once on a quiet machine and once under load (stress-ng: twice as many CPU
# workers as cores, plus I/O and memory workers). Prints, per run: the notes sent and the voices
# heard, how far any note on lies from its voice's first frame (frames), the notes off their voice,
# the notes' lead from each step's time to the note leaving the graph (median, min, p99, max), the
# output's underruns, late voices and late or dropped MIDI, and the host's steal. The control runs
# on the same graph under the same load: jack_midiseq under pw-jack, a note every LOOP frames,
# recorded the same way: how many came, and how far any came off its loop (frames).
#
#   bench/pipewire_midi_bench.sh BUILD_DIR [--quantum FRAMES] [--seconds S] [--runs quiet|load|both]
#
# Defaults: 1024 frames (the graph's own quantum for Tambix's stream), 120 s, both.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

usage() { echo "usage: pipewire_midi_bench.sh BUILD_DIR [--quantum FRAMES] [--seconds S] [--runs quiet|load|both]" >&2; exit 2; }
build=$(cd "${1:?$(usage)}" && pwd) || usage
shift
quantum=1024 seconds=120 which=both
while (($#)); do
  case $1 in
    --quantum) quantum=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --runs) which=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
for tool in live_audio_bench graph_record midi_check; do
  [[ -x $build/$tool ]] || { echo "pipewire_midi_bench: $build/$tool is not built" >&2; exit 1; }
done
command -v pw-jack >/dev/null || { echo "pipewire_midi_bench: no pw-jack (package pipewire-jack)" >&2; exit 1; }
load_pid=""
trap 'sound_stop; [[ -n $load_pid ]] && kill "$load_pid" 2>/dev/null; e2e_cleanup' EXIT
sound_start pipewire "$E2E_TMP/sound" "$build" "$quantum" || exit 1
# The control's note: every 124 ms (a step of the kit at tempo 34 on average), 20 ms long.
loop=5952
echo "pipewire, quantum $quantum frames, $seconds s a run; control: jack_midiseq under pw-jack, a note every $loop frames"

steal() { awk '$1 == "cpu" { print $9 }' /proc/stat; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
in_graph() { pw-link "$1" | grep -qx "$2"; }

run() {  # LABEL
  local label=$1 out=$E2E_TMP/$1 steal_before
  mkdir -p "$out"
  steal_before=$(steal)
  # The control: its MIDI beside the sink's monitor, which gives silence.
  pw-jack jack_midiseq control "$loop" 0 60 960 >/dev/null 2>&1 &
  local seq_pid=$!
  e2e_poll 10 in_graph -o control:out || { echo "pipewire_midi_bench: no control:out" >&2; return 1; }
  "$build/graph_record" pipewire nullsink "$out/control.wav" --midi 2>"$out/control.log" &
  local control_rec=$!
  e2e_poll 10 in_graph -i graph_record-midi:input && pw-link control:out graph_record-midi:input ||
    { echo "pipewire_midi_bench: the control is not recorded" >&2; return 1; }
  # Tambix: its stream must be in the graph before its recorder starts, which its MIDI port links to.
  TAMBIX_MIDI_CONNECT=graph_record-midi:input "$build/live_audio_bench" --seconds "$seconds" --hits "$out/hits" \
    >"$out/bench" 2>&1 &
  local bench_pid=$!
  e2e_poll 10 in_graph -o tambix:output_MONO || { echo "pipewire_midi_bench: no tambix stream" >&2; return 1; }
  "$build/graph_record" pipewire-stream tambix "$out/tambix.wav" --midi 2>"$out/tambix.log" &
  local tambix_rec=$!
  wait "$bench_pid"
  sleep 0.5
  kill -INT "$tambix_rec" "$control_rec"
  wait "$tambix_rec" "$control_rec"
  kill "$seq_pid"
  wait "$seq_pid" 2>/dev/null
  local stolen=$(( $(steal) - steal_before ))
  "$build/midi_check" "$out/tambix.wav" --steps "2 3 4 5 6 7 8 9 10" --hits "$out/hits" >"$out/report"
  echo "$label:"
  grep -E '^(notes|voices_heard|notes_misplaced|note_offs_misplaced|note_to_voice_frames_max|note_lead_ms_[a-z0-9]+) ' "$out/report" |
    sed 's/^/  /'
  local key
  for key in underruns late_voices midi_late midi_dropped; do echo "  $key $(value "$key" "$out/bench")"; done
  grep -h 'cycles missed\|MIDI messages' "$out/tambix.log" | sed 's/^graph_record: /  tambix recording: /'
  # The control: each note's distance from the one before against the loop.
  awk -v loop="$loop" '$2 == "90" { if (n++) { d = $1 - last - loop; if (d < 0) d = -d; if (d > worst) worst = d }; last = $1 }
    END { printf "  control_notes %d\n  control_off_loop_frames_max %d\n", n, worst }' "$out/control.wav.midi"
  grep -h 'cycles missed\|MIDI messages' "$out/control.log" | sed 's/^graph_record: /  control recording: /'
  echo "  steal_ms $((stolen * 10))"
}

if [[ $which == quiet || $which == both ]]; then run quiet; fi
if [[ $which == load || $which == both ]]; then
  stress-ng --cpu $((2 * $(nproc))) --io 2 --vm 2 --timeout $((seconds + 30)) >/dev/null 2>&1 &
  load_pid=$!
  sleep 2
  run load
fi
