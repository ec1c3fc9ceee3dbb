#!/usr/bin/env bash
# Live MIDI out against its own audio: live_audio_bench plays steps of every voice through a private
# JACK server (the dummy backend, in real time) for SECONDS, its port tambix:out and its MIDI port
# tambix:midi_out recorded in the same cycles (graph_record), once on a quiet machine and once under
# load (stress-ng: twice as many CPU workers as cores, plus I/O and memory workers). Prints, per
# run: the notes sent and the voices heard, how far any note on lies from its voice's first frame
# (frames), the notes off their voice, the notes' lead from each step's time to the note leaving the
# server (median, min, p99, max), the output's underruns and late voices, and the host's steal. The
# control runs at the same time on the same server under the same load: jack_midiseq, a note every
# LOOP frames, recorded the same way: how many came, and how far any came off its loop (frames).
# (A twin server would do as well, but JACK keeps eight servers' entries machine-wide, and those of
# servers that died are never given back.)
#
#   bench/midi_bench.sh BUILD_DIR [--block FRAMES] [--seconds S] [--runs quiet|load|both]
#
# Defaults: 256 frames, 120 s, both.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

usage() { echo "usage: midi_bench.sh BUILD_DIR [--block FRAMES] [--seconds S] [--runs quiet|load|both]" >&2; exit 2; }
build=$(cd "${1:?$(usage)}" && pwd) || usage
shift
block=256 seconds=120 which=both
while (($#)); do
  case $1 in
    --block) block=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --runs) which=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
for tool in live_audio_bench graph_record midi_check; do
  [[ -x $build/$tool ]] || { echo "midi_bench: $build/$tool is not built" >&2; exit 1; }
done
load_pid=""
trap 'sound_stop; [[ -n $load_pid ]] && kill "$load_pid" 2>/dev/null; e2e_cleanup' EXIT
sound_start jack "$E2E_TMP/sound" "$build" "$block" || exit 1
# The control's note: every 124 ms (a step of the kit at tempo 34 on average), 20 ms long.
loop=5952
echo "jack, block $block frames, $seconds s a run; control: jack_midiseq beside it, a note every $loop frames"

steal() { awk '$1 == "cpu" { print $9 }' /proc/stat; }
value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }

run() {  # LABEL
  local label=$1 out=$E2E_TMP/$1 steal_before
  mkdir -p "$out"
  steal_before=$(steal)
  # The control: its MIDI beside the server's capture port, which gives silence.
  jack_midiseq control "$loop" 0 60 960 >/dev/null 2>&1 &
  local seq_pid=$!
  e2e_poll 10 sh -c "jack_lsp | grep -q '^control:out'"
  "$build/graph_record" jack system:capture_1 "$out/control.wav" control:out 2>"$out/control.log" &
  local control_rec=$!
  # Tambix: the recorder follows its ports once they are there.
  "$build/live_audio_bench" --seconds "$seconds" --hits "$out/hits" >"$out/bench" 2>&1 &
  local bench_pid=$!
  e2e_poll 10 sh -c "jack_lsp | grep -q '^tambix:midi_out'" || { echo "midi_bench: no tambix:midi_out" >&2; return 1; }
  "$build/graph_record" jack tambix:out "$out/tambix.wav" tambix:midi_out 2>"$out/tambix.log" &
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
  echo "  underruns $(value underruns "$out/bench")"
  echo "  late_voices $(value late_voices "$out/bench")"
  echo "  midi_late $(value midi_late "$out/bench")"
  grep -h 'cycles missed' "$out/tambix.log" | sed 's/^graph_record: /  tambix recording: /'
  # The control: each note's distance from the one before against the loop.
  awk -v loop="$loop" '$2 == "90" { if (n++) { d = $1 - last - loop; if (d < 0) d = -d; if (d > worst) worst = d }; last = $1 }
    END { printf "  control_notes %d\n  control_off_loop_frames_max %d\n", n, worst }' "$out/control.wav.midi"
  grep -h 'cycles missed' "$out/control.log" | sed 's/^graph_record: /  control recording: /'
  echo "  steal_ms $((stolen * 10))"
}

if [[ $which == quiet || $which == both ]]; then run quiet; fi
if [[ $which == load || $which == both ]]; then
  stress-ng --cpu $((2 * $(nproc))) --io 2 --vm 2 --timeout $((seconds + 30)) >/dev/null 2>&1 &
  load_pid=$!
  sleep 2
  run load
fi
