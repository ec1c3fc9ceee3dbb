#!/usr/bin/env bash
# Live sound as a listener hears it: steps of every voice played by the live output through a
# private PulseAudio server (null sink, consuming in real time) for SECONDS, once on a quiet machine
# and once under load that the script makes itself (stress-ng: twice as many CPU workers as cores,
# plus I/O and memory workers). The sink's monitor is recorded and checked; prints, per run, the
# hits due and heard, the onset error against the ideal grid (median, p99, max), the drift from the
# first to the last minute, gaps inside voices, underruns, the lead, and the CPU of each thread.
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

run() {  # LABEL
  local label=$1 rec=$E2E_TMP/$1.wav
  echo "== $label, $seconds s"
  pulse_record "$rec"
  # A pause of two seconds every minute: the first step after each is measured too.
  "$build/live_audio_bench" --seconds "$seconds" --pause-every 60 --hits "$E2E_TMP/$label.hits" >"$E2E_TMP/$label.bench"
  pulse_record_stop
  grep -E '^(hits|late_voices|late_max_ms|stale_voices|unknown_frames|skips|underruns|device_errors|device_last_error|stream_starts|idle_stops|clock_jumps|lead_ms|heard_lead_ms|device_rate_error_ppm|audio_wakes_per_second|.*cpu_percent) ' "$E2E_TMP/$label.bench"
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
