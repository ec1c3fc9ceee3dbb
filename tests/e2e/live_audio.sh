#!/usr/bin/env bash
# Live sound through a real sound server that consumes in real time (a private PulseAudio server
# with a null sink): the chain checked with a control first, then steps of every voice played by
# the live output, with pauses long enough for the stream to stop, and their recording checked:
# every step heard, each voice its exact length, no gap inside one, no underrun.
# Argument: the build folder.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/pulse.sh"

build=$(cd "${1:?usage: live_audio.sh BUILD_DIR}" && pwd)
for tool in live_audio_bench monitor_record recording_check tambix-render; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
trap 'pulse_stop; e2e_cleanup' EXIT
pulse_start "$E2E_TMP/pulse" "$build" || e2e_fail "no sound server"

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
expect() {  # KEY WANT FILE
  local got
  got=$(value "$1" "$3")
  [[ $got == "$2" ]] || e2e_fail "$1 is ${got:-missing}, not $2 ($3)"
}

pulse_control >"$E2E_TMP/control" || { cat "$E2E_TMP/control"; e2e_fail "the control recording is not exact"; }
at_most() {  # KEY LIMIT FILE
  local got
  got=$(value "$1" "$3")
  awk -v a="$got" -v b="$2" 'BEGIN { exit !(a != "" && a <= b) }' || e2e_fail "$1 is ${got:-missing}, above $2 ($3)"
}
# Onsets fall on whole samples: within one (0.021 ms) of the grid is exact.
at_most onset_error_ms_max 0.021 "$E2E_TMP/control"
echo "ok: a render played by paplay is recorded exactly"

rec=$E2E_TMP/live.wav
pulse_record "$rec"
"$build/live_audio_bench" --seconds 8 --pause-every 3 --hits "$E2E_TMP/hits" >"$E2E_TMP/bench" 2>"$E2E_TMP/bench.err" &
bench_pid=$!
sleep 1
# The highest real-time priority among a process's threads (0: none).
top_rtprio() { ps -L -o rtprio= -p "$1" | awk '$1 != "-" && $1 > top { top = $1 } END { print top + 0 }'; }
ours=$(top_rtprio "$bench_pid")
server=$(top_rtprio "$PULSE_PID")
wait "$bench_pid" || e2e_fail "live_audio_bench failed: $(cat "$E2E_TMP/bench" "$E2E_TMP/bench.err")"
pulse_record_stop
if ((server > 0)); then
  ((ours < server)) || e2e_fail "the audio threads' priority $ours is not below the sound server's $server"
  echo "ok: the audio threads ($ours) run below the sound server ($server)"
fi
cat "$E2E_TMP/bench"
[[ ! -s $E2E_TMP/bench.err ]] || e2e_fail "live_audio_bench wrote on stderr"
expect underruns 0 "$E2E_TMP/bench"
expect stale_voices 0 "$E2E_TMP/bench"
expect ring_overflows 0 "$E2E_TMP/bench"
"$build/recording_check" "$rec" --hits "$E2E_TMP/hits" >"$E2E_TMP/check" ||
  { cat "$E2E_TMP/check"; e2e_fail "the live recording does not hold every step whole"; }
cat "$E2E_TMP/check"
expect hits_lost 0 "$E2E_TMP/check"
expect gaps_inside_voices 0 "$E2E_TMP/check"
echo "ok: every step heard whole through the sound server, pauses included"

# No device at all: the bench is told so, and alsa-lib prints nothing.
TAMBIX_AUDIO_DEVICE=tambix_no_such_device "$build/live_audio_bench" --seconds 1 >"$E2E_TMP/none" 2>"$E2E_TMP/none.err"
status=$?
[[ $status == 1 ]] || e2e_fail "a missing device gave status $status"
[[ ! -s $E2E_TMP/none.err ]] || e2e_fail "a missing device printed on stderr"
grep -q "^no audio device" "$E2E_TMP/none" || e2e_fail "no diagnostic line for a missing device"
echo "ok: a missing device reports itself quietly"
