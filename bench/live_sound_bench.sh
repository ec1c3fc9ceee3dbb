#!/usr/bin/env bash
# Live sound as a listener hears it: steps of every voice played by the live output through a
# private sound server that consumes in real time, for SECONDS, once on a quiet machine and once
# under load that the script makes itself (stress-ng: twice as many CPU workers as cores, plus I/O
# and memory workers). What the server plays is recorded and checked; prints, per run, the hits due
# and heard, the onset error against the ideal grid (median, p99, max), the drift from the first to
# the last minute, gaps inside voices, underruns, the lead, and the CPU of each thread; and, to tell
# the program's part from the machine's, the control (a render played by the server's own player,
# recorded to the sample) with that player's CPU, how late the audio thread's timer wakes came, and
# the CPU time the machine's host took (steal). Each run is followed by its control in the same
# conditions: the server's own player plays a render of the same voices at the same tempo for as
# long, recorded and checked the same way, with that player's CPU.
#
#   bench/live_sound_bench.sh BUILD_DIR [--output pulse|pulse-alsa|pipewire|jack] [--block FRAMES]
#                             [--seconds S] [--runs quiet|load|loaded|both] [--stall MS]
#
# --runs loaded runs once under a load the caller has made (two benchmarks side by side under one
# load); load makes its own.
# pulse, pipewire and jack: the native outputs; pulse-alsa: ALSA's pulse plugin into PulseAudio (the
# ALSA output). Through PulseAudio the control, paplay, asks for the latency the native output asks
# for (40 ms), so that both run with the same buffer; its monitor is recorded by parecord. --block forces PipeWire's quantum, or sets JACK's buffer (default: the graph's own
# quantum; 256 frames for JACK). --stall stops the server for MS milliseconds a third of the way
# into each run and its control, as a stall of the machine does. Defaults: pulse, 600 s, both.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

usage() { echo "usage: live_sound_bench.sh BUILD_DIR [--output pulse|pulse-alsa|pipewire|jack] [--block FRAMES] [--seconds S] [--runs quiet|load|loaded|both] [--stall MS]" >&2; exit 2; }
build=$(cd "${1:?$(usage)}" && pwd) || usage
shift
output=pulse block="" seconds=600 which=both stall=""
while (($#)); do
  case $1 in
    --output) output=${2:?}; shift 2 ;;
    --block) block=${2:?}; shift 2 ;;
    --seconds) seconds=${2:?}; shift 2 ;;
    --runs) which=${2:?}; shift 2 ;;
    --stall) stall=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
trap 'sound_stop; [[ -n ${load_pid:-} ]] && kill "$load_pid" 2>/dev/null; e2e_cleanup' EXIT
if [[ $output == jack ]]; then
  sound_start jack "$E2E_TMP/sound" "$build" "${block:-256}" || exit 1
else
  sound_start "$output" "$E2E_TMP/sound" "$build" || exit 1
  if [[ $output == pipewire && -n $block ]]; then pipewire_quantum "$block"; fi
fi
[[ $output != pulse ]] || export PULSE_PLAY_LATENCY_MS=40
echo "output $output${block:+, block $block frames}"

echo "control: a render played by the server's own player"
sound_control | grep -E 'hits_|onset_error_ms_max|gaps'

# CPU of COMMAND as a share of a core, from its user and system time.
cpu_of() {  # LABEL COMMAND...
  local label=$1 cost
  shift
  TIMEFORMAT="%U %S %R"
  cost=$({ time "$@" >/dev/null 2>&1; } 2>&1)
  awk -v l="$label" -v c="$cost" 'BEGIN { split(c, t, " "); printf "%s_cpu_percent %.3f\n", l, 100 * (t[1] + t[2]) / t[3] }'
}
# The server's own player's CPU comes with each run's control. Through ALSA's pulse plugin, also
# what the same ALSA path costs any ALSA player, with the period and buffer the ALSA output asks for.
if [[ $output == pulse-alsa ]]; then
  "$build/tambix-render" --data "$E2E_TMP/sound/control.dat" --pattern 1 --cycles 27 -o "$E2E_TMP/cpu.wav" >/dev/null
  echo "control: the CPU of an ALSA player through the same path"
  cpu_of aplay_period_10ms_buffer_40ms aplay -q --period-time=10000 --buffer-time=40000 "$E2E_TMP/cpu.wav"
fi

# With --stall, the server stopped once, a third of the way into what follows (in the background).
stall_pid=""
stall_later() {
  [[ -n $stall ]] || return 0
  { sleep $((seconds / 3)) && sound_stall "$stall" && echo "stalled the server for $stall ms at $((seconds / 3)) s"; } &
  stall_pid=$!
}
stall_done() {
  [[ -n $stall_pid ]] || return 0
  wait "$stall_pid"
  stall_pid=""
}

# The share of the machine's CPU time its host took away (steal), from /proc/stat.
cpu_ticks() { awk '/^cpu / { total = 0; for (i = 2; i <= 9; i++) total += $i; print $9, total }' /proc/stat; }

run() {  # LABEL
  local label=$1 rec=$E2E_TMP/$1.wav
  echo "== $label, $seconds s"
  sound_record "$rec"
  local before after
  before=$(cpu_ticks)
  stall_later
  # A pause of two seconds every minute: the first step after each is measured too.
  "$build/live_audio_bench" --seconds "$seconds" --pause-every 60 --hits "$E2E_TMP/$label.hits" >"$E2E_TMP/$label.bench"
  after=$(cpu_ticks)
  stall_done
  sound_record_stop
  grep -E '^(chosen|hits|period_frames|late_voices|late_max_ms|stale_voices|unknown_frames|skips|underruns|device_errors|device_last_error|stream_starts|idle_stops|quantum_changes|cycle_ahead_max_ms|buffers_missing|cycles_timed_by_wake|clock_jumps|lead_ms|heard_lead_ms|device_rate_error_ppm|audio_thread_realtime|audio_wake.*|.*cpu_percent) ' "$E2E_TMP/$label.bench"
  awk -v b="$before" -v a="$after" 'BEGIN { split(b, x, " "); split(a, y, " ")
    printf "machine_cpu_steal_percent %.2f\n", 100 * (y[1] - x[1]) / (y[2] - x[2]) }'
  echo "-- against the grid at the sink's own rate"
  "$build/recording_check" "$rec" --hits "$E2E_TMP/$label.hits"
  if [[ -s $rec.timing ]]; then
    echo "-- placed on the monotonic clock by the recorder's arrival times"
    "$build/recording_check" "$rec" --hits "$E2E_TMP/$label.hits" --timing "$rec.timing" |
      grep -E 'lead_ms|onset_error|drift_ms'
  fi
  control_run "$label"
}

# The server's own player, the same voices at the same tempo for about as long (a cycle of the
# control's nine steps takes about a second), between a second of silence each side (a JACK
# recorder follows a new port late; pw-play leaves before the graph has played its last block).
control_run() {  # LABEL
  local rec=$E2E_TMP/$1-control.wav
  echo "-- control: the server's own player, the same steps for $seconds s"
  sound_control_render "$E2E_TMP/sound" "$(awk -v s="$seconds" 'BEGIN { printf "%d", s < 1 ? 1 : s }')" &&
    sox "$E2E_TMP/sound/control.wav" "$E2E_TMP/control-run.wav" pad 1 1 || return 1
  sound_record "$rec"
  stall_later
  cpu_of control_player sound_play "$E2E_TMP/control-run.wav"
  stall_done
  sound_record_stop
  sound_control_check "$rec" | grep -E '^(hits_|onset_error|drift_ms|voices_wrong|gaps)'
}

if [[ $which == quiet || $which == both ]]; then run quiet; fi
if [[ $which == loaded ]]; then
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  run loaded
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
fi
if [[ $which == load || $which == both ]]; then
  cores=$(nproc)
  stress-ng --cpu $((2 * cores)) --io 2 --vm 2 --vm-bytes 256M --timeout $((2 * seconds + 60))s >/dev/null 2>&1 &
  load_pid=$!
  sleep 3
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  run load
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  kill "$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  load_pid=""
fi
