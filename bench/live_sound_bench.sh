#!/usr/bin/env bash
# Live sound as a listener hears it: steps of every voice played by the live output through a
# private PulseAudio server (null sink, consuming in real time) for SECONDS, once on a quiet machine
# and once under load that the script makes itself (stress-ng: twice as many CPU workers as cores,
# plus I/O and memory workers). The sink's monitor is recorded and checked; prints, per run, the
# hits due and heard, the onset error against the ideal grid (median, p99, max), the drift from the
# first to the last minute, gaps inside voices, underruns, the lead, and the CPU of each thread;
# and, to tell the program's part from the machine's, the CPU of aplay through the same path, how
# late the audio thread's timer wakes came, and the CPU time the machine's host took (steal).
#
#   bench/live_sound_bench.sh BUILD_DIR [SECONDS] [quiet|load|both]   (default 600 s, both)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/pulse.sh"

build=$(cd "${1:?usage: live_sound_bench.sh BUILD_DIR [SECONDS] [quiet|load|both]}" && pwd)
seconds=${2:-600}
which=${3:-both}
trap 'pulse_stop; [[ -n ${load_pid:-} ]] && kill "$load_pid" 2>/dev/null; e2e_cleanup' EXIT
pulse_start "$E2E_TMP/pulse" "$build" || exit 1

echo "control: a render played by paplay"
pulse_control | grep -E 'hits_|onset_error_ms_max'
# What the same path costs any ALSA player: a render played by aplay through the same server, with
# the period and buffer the live output asks for.
echo "control: the CPU of aplay through the same path"
"$build/tambix-render" --data "$PULSE_DIR/control.dat" --pattern 1 --cycles 27 -o "$E2E_TMP/cpu.wav" >/dev/null
for setting in "10000 40000" "20000 80000"; do
  read -r period buffer <<<"$setting"
  TIMEFORMAT="%U %S %R"
  cost=$({ time aplay -q --period-time="$period" --buffer-time="$buffer" "$E2E_TMP/cpu.wav"; } 2>&1)
  awk -v p=$((period / 1000)) -v b=$((buffer / 1000)) -v c="$cost" 'BEGIN {
    split(c, t, " "); printf "aplay_period_%dms_buffer_%dms_cpu_percent %.3f\n", p, b, 100 * (t[1] + t[2]) / t[3] }'
done

# The share of the machine's CPU time its host took away (steal), from /proc/stat.
cpu_ticks() { awk '/^cpu / { total = 0; for (i = 2; i <= 9; i++) total += $i; print $9, total }' /proc/stat; }

run() {  # LABEL
  local label=$1 rec=$E2E_TMP/$1.wav
  echo "== $label, $seconds s"
  pulse_record "$rec"
  local before after
  before=$(cpu_ticks)
  # A pause of two seconds every minute: the first step after each is measured too.
  "$build/live_audio_bench" --seconds "$seconds" --pause-every 60 --hits "$E2E_TMP/$label.hits" >"$E2E_TMP/$label.bench"
  after=$(cpu_ticks)
  pulse_record_stop
  grep -E '^(hits|late_voices|late_max_ms|stale_voices|unknown_frames|skips|underruns|device_errors|device_last_error|stream_starts|idle_stops|clock_jumps|lead_ms|heard_lead_ms|device_rate_error_ppm|audio_thread_realtime|audio_wake.*|.*cpu_percent) ' "$E2E_TMP/$label.bench"
  awk -v b="$before" -v a="$after" 'BEGIN { split(b, x, " "); split(a, y, " ")
    printf "machine_cpu_steal_percent %.2f\n", 100 * (y[1] - x[1]) / (y[2] - x[2]) }'
  echo "-- against the grid at the sink's own rate"
  "$build/recording_check" "$rec" --hits "$E2E_TMP/$label.hits"
  echo "-- placed on the monotonic clock by the recorder's arrival times"
  "$build/recording_check" "$rec" --hits "$E2E_TMP/$label.hits" --timing "$rec.timing" |
    grep -E 'lead_ms|onset_error|drift_ms'
}

if [[ $which == quiet || $which == both ]]; then run quiet; fi
if [[ $which == load || $which == both ]]; then
  cores=$(nproc)
  stress-ng --cpu $((2 * cores)) --io 2 --vm 2 --vm-bytes 256M --timeout $((seconds + 30))s >/dev/null 2>&1 &
  load_pid=$!
  sleep 3
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  run load
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  kill "$load_pid" 2>/dev/null
  wait "$load_pid" 2>/dev/null
  load_pid=""
fi
