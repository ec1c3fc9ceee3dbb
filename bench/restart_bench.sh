#!/usr/bin/env bash
# How soon Tambix plays again once its sound server is back: live_audio_bench plays steps of every
# voice (tempo 34, a step every 120 ms or so, no pause) through a private server at its own block
# (PipeWire's graph as Tambix's stream asks, JACK at 256 frames, PulseAudio's 40 ms), which is
# stopped every few seconds and started again after --away seconds. For each restart: from the server
# answering (the first of its answers, asked every 10 ms or so from the moment it is started: `pactl
# info`, `jack_lsp`, `wpctl` naming the null sink) to the first sound of Tambix's in the recording
# made from then on, which its recorder places on the monotonic clock (graph_record's log of the
# graph's own time, monitor_record's arrival times); and the lead heard before the first stop and
# after each restart, with every step from a second after that first sound checked whole.
#
#   bench/restart_bench.sh BUILD_DIR [--output pulse|pipewire|jack] [--restarts N] [--away S]
#
# Defaults: pipewire, 5 restarts, 2 s away, 6 s of steps between two stops.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

usage() {
  echo "usage: restart_bench.sh BUILD_DIR [--output pulse|pipewire|jack] [--restarts N] [--away S]" >&2
  exit 2
}
build=$(cd "${1:?$(usage)}" && pwd) || usage
shift
output=pipewire restarts=5 away=2 playing=6
while (($#)); do
  case $1 in
    --output) output=${2:?}; shift 2 ;;
    --restarts) restarts=${2:?}; shift 2 ;;
    --away) away=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[[ $output == pulse || $output == pipewire || $output == jack ]] || usage
bench_pid="" poll_pid=""
cleanup() {
  [[ -n $bench_pid ]] && kill "$bench_pid" 2>/dev/null && wait "$bench_pid" 2>/dev/null
  [[ -n $poll_pid ]] && kill "$poll_pid" 2>/dev/null
  sound_stop
  e2e_cleanup
}
trap cleanup EXIT
dir=$E2E_TMP/sound
export PULSE_RECORD_TIMING=1

now_ns() { perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.0f\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'; }
value() { awk -v k="$1" '$1 == k { v = $2 } END { print v }' "$2"; }
timing_of() { if [[ $output == pulse ]]; then echo "$1.timing"; else echo "$1.clock"; fi; }
timing_option() { if [[ $output == pulse ]]; then echo --timing; else echo --clock; fi; }
answers() {
  case $output in
    pulse) pactl info >/dev/null 2>&1 ;;
    jack) jack_lsp >/dev/null 2>&1 ;;
    pipewire) wpctl inspect @DEFAULT_AUDIO_SINK@ 2>/dev/null | grep -q 'node.name = "nullsink"' ;;
  esac
}
# When frame F of a recording was heard, by its recorder's log: graph_record's lines give the time
# of each cycle's first frame, monitor_record's the time the frames up to each were captured.
heard_at() {  # RECORDING FRAME
  if [[ $output == pulse ]]; then
    awk -v f="$2" '$1 >= f { printf "%.0f\n", $2 - ($1 - f) * 1e9 / 48000; exit }' "$(timing_of "$1")"
  else
    awk -v f="$2" '$1 > f { exit } { t = $2 + (f - $1) * 1e9 / 48000 } END { printf "%.0f\n", t }' "$(timing_of "$1")"
  fi
}
# The first frame of a recording above -40 dB, the level recording_check takes for a step's onset.
first_sound() {  # RECORDING
  local all rest
  all=$(soxi -V1 -s "$1") || return 1
  sox -V1 "$1" "$1.rest.wav" silence 1 0 1% || return 1
  rest=$(soxi -V1 -s "$1.rest.wav")
  ((rest > 0)) || return 1
  echo $((all - rest))
}
# The recording from the step at or after FROM_NS on (20 ms before it is heard at LEAD_NS: the
# silence after the step before is longer), with its log and those steps, into OUT.
cut_from() {  # RECORDING FROM_NS LEAD_NS OUT
  local rec=$1 cut frame
  cut=$(awk -v from="$2" -v lead="$3" '$1 >= from { printf "%.0f\n", $1 + lead - 20e6; exit }' "$dir/hits")
  [[ -n $cut ]] || return 1
  frame=$(awk -v cut="$cut" '$2 <= cut { f = $1 + int((cut - $2) * 48000 / 1e9) } END { print f + 0 }' "$(timing_of "$rec")")
  sox -V1 "$rec" "$4.wav" trim "${frame}s" || return 1
  awk -v f="$frame" '{ print $1 - f, $2 }' "$(timing_of "$rec")" >"$(timing_of "$4.wav")"
  local end
  end=$(awk 'END { print $2 }' "$(timing_of "$rec")")
  awk -v from="$cut" -v end="$end" -v lead="$3" '$1 + lead > from && $1 + lead < end - 5e8' "$dir/hits" >"$4.hits"
}
check() {  # RECORDING HITS: the steps heard, and the lead
  "$build/recording_check" "$1" --hits "$2" "$(timing_option)" "$(timing_of "$1")" --late ok >"$1.check" 2>/dev/null
  echo "$(value hits_heard "$1.check")/$(value hits_due "$1.check") heard, $(value hits_lost "$1.check") lost, $(value voices_wrong_length "$1.check") cut, lead $(value lead_ms "$1.check") ms"
}

sound_start "$output" "$dir" "$build" || exit 1
echo "output $output, $restarts restarts, $away s away, $playing s of steps between"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
before=$(awk '/^cpu / { t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t }' /proc/stat)
sound_record "$dir/rec0.wav"
"$build/live_audio_bench" --seconds 100000 --hits "$dir/hits" >"$dir/bench" 2>"$dir/figures" &
bench_pid=$!
sleep $((playing + 2))
answered=()
for ((k = 1; k <= restarts; k++)); do
  sound_stop
  sleep "$away"
  rm -f "$dir/answered"
  (until answers; do sleep 0.01; done; now_ns >"$dir/answered") &
  poll_pid=$!
  sound_start "$output" "$dir" "$build" || exit 1
  wait "$poll_pid"
  poll_pid=""
  answered[k]=$(cat "$dir/answered")
  sound_record "$dir/rec$k.wav"
  sleep $((playing - 1))
done
kill -INT "$bench_pid"
wait "$bench_pid"
bench_pid=""
sound_record_stop
after=$(awk '/^cpu / { t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t }' /proc/stat)
awk -v b="$before" -v a="$after" 'BEGIN { split(b, x, " "); split(a, y, " ")
  printf "machine_cpu_steal_percent %.2f\n", 100 * (y[1] - x[1]) / (y[2] - x[2]) }'
grep -E '^(chosen|output|reconnections|lead_ms|late_voices|late_max_ms|underruns|note) ' "$dir/bench"

first=$(awk 'NR == 1 { print $1 }' "$dir/hits")
end0=$(awk 'END { print $2 }' "$(timing_of "$dir/rec0.wav")")
awk -v end="$end0" '$1 < end - 1e9' "$dir/hits" >"$dir/rec0.hits"
echo "before the first stop: $(check "$dir/rec0.wav" "$dir/rec0.hits")"
lead=$(awk -v ms="$(value lead_ms "$dir/rec0.wav.check")" 'BEGIN { printf "%.0f", ms * 1e6 }')
figures=()
for ((k = 1; k <= restarts; k++)); do
  rec=$dir/rec$k.wav
  start=$(awk 'NR == 1 { print $2 - $1 * 1e9 / 48000; exit }' "$(timing_of "$rec")")
  if ! frame=$(first_sound "$rec"); then
    echo "restart $k: nothing heard"
    continue
  fi
  heard=$(heard_at "$rec" "$frame")
  figure=$(awk -v a="${answered[k]}" -v h="$heard" 'BEGIN { printf "%.0f", (h - a) / 1e6 }')
  recorder=$(awk -v a="${answered[k]}" -v s="$start" 'BEGIN { printf "%.0f", (s - a) / 1e6 }')
  late=""
  # A first sound at the recording's very start may have begun before the recorder did.
  ((frame < 240)) && late=" (at the recording's start: an upper bound)"
  figures+=("$figure")
  if cut_from "$rec" $((heard - lead + 1000000000)) "$lead" "$dir/cut$k"; then
    steps=$(check "$dir/cut$k.wav" "$dir/cut$k.hits")
  else
    steps="too short to check"
  fi
  echo "restart $k: answered to first heard ${figure} ms$late (recorder from ${recorder} ms); from a second later $steps"
done
printf '%s\n' "${figures[@]}" | sort -n | awk '{ v[NR] = $1 } END {
  if (NR) printf "answered_to_heard_ms min %d median %d max %d (%d restarts)\n", v[1], v[int((NR + 1) / 2)], v[NR], NR }'
