#!/usr/bin/env bash
# The server changes its block while Tambix plays, and no step moves: PipeWire's quantum forced
# from 1024 to 256 and then to 2048, JACK's buffer from 8192 to 2048 and then to 4096 (KIND:
# pipewire or jack; PulseAudio has no block to change, and the test is skipped). Tambix's own
# output is recorded at the graph's position (graph_record) and each step's place compared across
# every change with the steps of the seconds before it. PipeWire's graph plays through a change
# sample after sample: the steps keep their places on its position. JACK stops and starts its
# driver, and its frames lose the time that takes: the steps keep theirs on JACK's clock, as the
# timeline does. At a 400 ms lead, so that no stall of this machine moves a step; a step broken
# by one (the graph's cycle missed at 256 frames) is not what is measured: the move of the steps
# as a whole at each change is, against what the recording can tell (a few samples).
# Arguments: the build folder, the server kind.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

build=$(cd "${1:?usage: block_change.sh BUILD_DIR pipewire|jack}" && pwd)
kind=${2:?usage: block_change.sh BUILD_DIR pipewire|jack}
if [[ $kind == pulse || $kind == pulse-alsa ]]; then
  echo "skip: PulseAudio has no block to change"
  exit 77
fi
for tool in live_audio_bench graph_record recording_check tambix-render; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
case $kind in
  pipewire) first=1024 blocks=(256 2048) ;;
  jack) first=8192 blocks=(2048 4096) ;;
  *) e2e_fail "no block to change on $kind" ;;
esac
sound_test_start "$kind" "$build"
trap '[[ -n ${bench_pid:-} ]] && kill "$bench_pid" 2>/dev/null; sound_stop; e2e_cleanup' EXIT
set_block() {  # N
  if [[ $kind == pipewire ]]; then pipewire_quantum "$1"; else jack_bufsize "$1" >/dev/null; fi
}

# The chain first, at the test's block.
sound_test_control
[[ $kind == pipewire ]] && pipewire_quantum "$first"

value() { awk -v k="$1" '$1 == k { v = $2 } END { print v }' "$2"; }
# Tempo 1: a step every 200 ms or so, each told from its neighbours even if it moved by 75 ms.
TAMBIX_AUDIO_LATENCY_MS=400 "$build/live_audio_bench" --seconds 600 --tempo 1 --hits "$E2E_TMP/hits" \
  >"$E2E_TMP/bench" 2>"$E2E_TMP/progress" &
bench_pid=$!
rec=$E2E_TMP/tambix.wav
# Tambix's stream alone, once it is in the graph.
sound_record "$rec" tambix || e2e_fail "Tambix's stream could not be recorded: $(cat "$E2E_TMP/bench")"
# Until the bench's figures so far (SIGUSR1) show NAME at AT_LEAST (60 s at most), so that a slow
# machine only waits longer.
figure_reaches() {  # NAME AT_LEAST
  local tries got
  for ((tries = 0; tries < 300; tries++)); do
    kill -USR1 "$bench_pid" 2>/dev/null || e2e_fail "live_audio_bench ended: $(cat "$E2E_TMP/bench")"
    sleep 0.2
    got=$(awk -v k="$1" '$1 == k { v = $2 } END { print v + 0 }' "$E2E_TMP/progress")
    ((got >= $2)) && return 0
  done
  e2e_fail "$1 stayed at $got, below $2"
}
figure_reaches voices_placed 1
# Each block for four seconds of steps (twenty or so), the first as the grid.
sleep 4
changes=0
for size in "${blocks[@]}"; do
  set_block "$size" || e2e_fail "the block could not be set to $size"
  changes=$((changes + 1))
  figure_reaches quantum_changes "$changes"
  sleep 4
done
kill -INT "$bench_pid"
wait "$bench_pid" || e2e_fail "live_audio_bench failed: $(cat "$E2E_TMP/bench")"
bench_pid=""
sound_record_stop
[[ $kind == pipewire ]] && pipewire_quantum 0

expect() {  # KEY WANT FILE
  local got
  got=$(value "$1" "$3")
  [[ $got == "$2" ]] || e2e_fail "$1 is ${got:-missing}, not $2 ($3)"
}
expect period_frames "${blocks[-1]}" "$E2E_TMP/bench"
expect quantum_changes "${#blocks[@]}" "$E2E_TMP/bench"
expect lead_raises 0 "$E2E_TMP/bench"
expect stale_voices 0 "$E2E_TMP/bench"
if [[ $kind == pipewire ]]; then
  placed=(--grid-seconds 3)
else
  placed=(--clock "$rec.clock")
fi
"$build/recording_check" "$rec" --hits "$E2E_TMP/hits" "${placed[@]}" --window 75 --late ok --errors "$rec.errors" \
  >"$E2E_TMP/check" 2>"$E2E_TMP/check.err"
cat "$E2E_TMP/check" "$rec.log"
due=$(value hits_due "$E2E_TMP/check") heard=$(value hits_heard "$E2E_TMP/check")
((heard * 10 >= due * 9 && due >= 40)) || e2e_fail "only $heard of $due steps heard"
sound_moves "$rec.errors" "$rec.log" tambix | tee "$E2E_TMP/moves"
measured=$(grep -c ': moved ' "$E2E_TMP/moves")
((measured == ${#blocks[@]})) || e2e_fail "$measured of ${#blocks[@]} changes measured"
moved=$(value tambix_moved_max_ms "$E2E_TMP/moves")
awk -v m="$moved" 'BEGIN { exit !(m <= 1) }' || e2e_fail "the steps moved by $moved ms at a change of block"
echo "ok: through ${#blocks[@]} changes of $kind's block ($first, ${blocks[*]} frames) the steps kept their places (within $moved ms)"
