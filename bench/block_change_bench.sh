#!/usr/bin/env bash
# Steps against a change of the server's block while playing, beside the server's own player in the
# same minutes: Tambix (live_audio_bench) and a render of the same steps played by the server's own
# player, each recorded apart at the graph's own position (graph_record), while the block is
# changed every few seconds. PipeWire: both on one graph, its quantum forced (pw-metadata), the player
# pw-play. JACK: Tambix on one dummy server and sndfile-jackplay on a twin with the same settings,
# each buffer changed at once (jack_bufsize). Prints, for each player and each change, how far the
# steps moved: the median of the steps after the change against those of the three seconds before
# it ("moved"), and the step furthest from them until the next change ("worst"); for JACK, whose
# frames lose the time its driver takes to restart at a change, also Tambix's on JACK's clock.
#
#   bench/block_change_bench.sh BUILD_DIR [--output pipewire|jack] [--blocks "N N ..."] [--every S]
#                               [--tempo T] [--load]
#
# The first block is held for --every seconds (10 by default) and each later one as long; the
# default blocks are "1024 256 1024 2048 512 1024 256 2048 1024". Tempo 1 by default (a step every
# 200 ms or so), so that a step moved by up to --window ms (75) is still told from its neighbours.
# --load runs it beside stress-ng (twice as many CPU workers as cores, two I/O, two memory).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

usage() {
  echo "usage: block_change_bench.sh BUILD_DIR [--output pipewire|jack] [--blocks \"N N ...\"] [--every S] [--tempo T] [--load]" >&2
  exit 2
}
build=$(cd "${1:?$(usage)}" && pwd) || usage
shift
output=pipewire blocks="1024 256 1024 2048 512 1024 256 2048 1024" every=10 tempo=1 window=75 load=""
while (($#)); do
  case $1 in
    --output) output=${2:?}; shift 2 ;;
    --blocks) blocks=${2:?}; shift 2 ;;
    --every) every=${2:?}; shift 2 ;;
    --tempo) tempo=${2:?}; shift 2 ;;
    --window) window=${2:?}; shift 2 ;;
    --load) load=1; shift ;;
    *) usage ;;
  esac
done
[[ $output == pipewire || $output == jack ]] || usage
read -ra sizes <<<"$blocks"
((${#sizes[@]} >= 2)) || usage
twin_pid="" load_pid="" pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  sound_stop
  [[ -n $twin_pid ]] && kill "$twin_pid" 2>/dev/null && wait "$twin_pid" 2>/dev/null
  [[ -n $load_pid ]] && kill "$load_pid" 2>/dev/null && wait "$load_pid" 2>/dev/null
  e2e_cleanup
}
trap cleanup EXIT
dir=$E2E_TMP/sound
seconds=$((every * ${#sizes[@]}))

twin=""
if [[ $output == jack ]]; then
  sound_start jack "$dir" "$build" "${sizes[0]}" || exit 1
  # The control's own server, with the same settings: JACK has one graph per server.
  twin=tambix-twin-$$
  jackd -n "$twin" -d dummy -r 48000 -p "${sizes[0]}" >"$dir/twin.log" 2>&1 &
  twin_pid=$!
  e2e_poll 10 env JACK_DEFAULT_SERVER="$twin" jack_lsp >/dev/null 2>&1 || { cat "$dir/twin.log"; exit 1; }
else
  sound_start pipewire "$dir" "$build" || exit 1
  pipewire_quantum "${sizes[0]}"
fi
set_block() {  # N
  if [[ $output == jack ]]; then
    # One after the other: two clients opening at once on two servers may fail.
    jack_bufsize "$1" >/dev/null && JACK_DEFAULT_SERVER=$twin jack_bufsize "$1" >/dev/null
  else
    pipewire_quantum "$1"
  fi
}
echo "output $output, blocks ${sizes[*]} frames, each for $every s, tempo $tempo"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

if [[ -n $load ]]; then
  stress-ng --cpu $(($(nproc) * 2)) --io 2 --vm 2 --vm-bytes 256M --timeout $((seconds + 120))s >/dev/null 2>&1 &
  load_pid=$!
  sleep 3
  echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
fi

# The control: the same voices at the same tempo for as long, after two seconds of silence in which
# its recorder is connected.
data=$dir/steps.dat
{
  dat_pattern_block "$(dat_pad20 Steps)" 9 "$tempo" 2 3 4 5 6 7 8 9 10
  for _ in $(seq 47); do dat_pattern_block "" 32 "$tempo" 1; done
  for _ in $(seq 48); do dat_song_block "" Off "$tempo"; done
} >"$data"
"$build/tambix-render" --data "$data" --pattern 1 --cycles $((seconds / 2 + 2)) -o "$dir/steps.wav" >/dev/null || exit 1
sox "$dir/steps.wav" "$dir/control.wav" pad 2 1 trim 0 $((seconds + 4)) || exit 1

# Tambix first: its recorder needs its node or port in the graph. live_audio_bench plays two seconds
# after it opens.
"$build/live_audio_bench" --seconds "$seconds" --tempo "$tempo" --hits "$dir/tambix.hits" >"$dir/tambix.bench" 2>"$dir/tambix.progress" &
bench_pid=$!
pids+=("$bench_pid")
if [[ $output == pipewire ]]; then
  e2e_poll 10 sh -c 'pw-link -o | grep -q "^tambix:"' || { cat "$dir/tambix.bench"; exit 1; }
  "$build/graph_record" pipewire-stream tambix "$dir/tambix.wav" 2>"$dir/tambix.wav.log" &
  pids+=($!)
  pw-play -P '{ node.name = tambix-control }' "$dir/control.wav" &
  player_pid=$!
  pids+=("$player_pid")
  e2e_poll 10 sh -c 'pw-link -o | grep -q "^tambix-control:"' || exit 1
  "$build/graph_record" pipewire-stream tambix-control "$dir/control-rec.wav" 2>"$dir/control-rec.wav.log" &
  pids+=($!)
else
  # One client opening at a time: JACK may refuse two at once.
  e2e_poll 10 sh -c 'jack_lsp 2>/dev/null | grep -q "^tambix:out"' || { cat "$dir/tambix.bench"; exit 1; }
  "$build/graph_record" jack system:playback_1 "$dir/tambix.wav" 2>"$dir/tambix.wav.log" &
  pids+=($!)
  e2e_poll 10 sh -c 'jack_lsp 2>/dev/null | grep -q "^graph_record:in"' || exit 1
  export twin
  JACK_DEFAULT_SERVER=$twin "$build/graph_record" jack system:playback_1 "$dir/control-rec.wav" 2>"$dir/control-rec.wav.log" &
  pids+=($!)
  e2e_poll 10 sh -c 'JACK_DEFAULT_SERVER=$twin jack_lsp 2>/dev/null | grep -q "^graph_record:in"' || exit 1
  JACK_DEFAULT_SERVER=$twin sndfile-jackplay "$dir/control.wav" >/dev/null 2>&1 &
  player_pid=$!
  pids+=("$player_pid")
fi
before=$(awk '/^cpu / { t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t }' /proc/stat)
sleep 2
# The lead at the first block, before any change (SIGUSR1: the figures so far, at the next step).
sleep 1
kill -USR1 "$bench_pid"
for size in "${sizes[@]:1}"; do
  sleep "$every"
  set_block "$size"
done
wait "$bench_pid"
wait "$player_pid"
after=$(awk '/^cpu / { t = 0; for (i = 2; i <= 9; i++) t += $i; print $9, t }' /proc/stat)
[[ -n $load ]] && echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
sleep 0.5
for pid in "${pids[@]}"; do kill -INT "$pid" 2>/dev/null; done
for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
pids=()
awk -v b="$before" -v a="$after" 'BEGIN { split(b, x, " "); split(a, y, " ")
  printf "machine_cpu_steal_percent %.2f\n", 100 * (y[1] - x[1]) / (y[2] - x[2]) }'
awk '$1 == "lead_ms" { print "lead_ms_at_first_block", $2; exit }' "$dir/tambix.progress"
grep -E '^(chosen|quantum_changes|period_frames|lead_ms|lead_raises|graph_offset_ms|heard_lead_ms|late_voices|late_max_ms|underruns|clock_jumps|skips|cycles_timed_by_wake|buffers_missing|process_cpu_percent) ' "$dir/tambix.bench"

# Each step's error against the grid of the first block's steps, in the recording's own frames,
# and how far the steps moved at each change of block (sound_moves).
check() {  # LABEL RECORDING [recording_check options]
  local label=$1 rec=$2
  shift 2
  echo "-- $label"
  "$build/recording_check" "$rec" "$@" --window "$window" --grid-seconds $((every - 1)) --late ok \
    --errors "$rec.errors" 2>"$rec.check.err" | grep -E '^(hits_|onset_error_ms_(p99|max) |voices_wrong|gaps)'
  grep -E 'missed|came twice|behind|graph_record: (no|the)' "$rec.log"
  sound_moves "$rec.errors" "$rec.log" "$label"
}
check tambix "$dir/tambix.wav" --hits "$dir/tambix.hits"
if [[ $output == jack ]]; then
  # JACK stops and starts its driver at a change, and its frames lose that time: Tambix's steps
  # keep to its clock, as the timeline does. The same steps placed on it by the recorder's log:
  echo "-- tambix, on JACK's clock"
  "$build/recording_check" "$dir/tambix.wav" --hits "$dir/tambix.hits" --clock "$dir/tambix.wav.clock" --window "$window" \
    --late ok --errors "$dir/tambix-clock.errors" 2>/dev/null | grep -E '^(lead_ms|onset_error_ms_(p99|max)) '
  sound_moves "$dir/tambix-clock.errors" "$dir/tambix.wav.log" tambix_on_clock
fi
check control "$dir/control-rec.wav" --steps "2 3 4 5 6 7 8 9 10" --tempo "$tempo"
