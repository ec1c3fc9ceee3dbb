#!/usr/bin/env bash
# Live sound through a real sound server that consumes in real time (KIND: pulse, the native
# PulseAudio output into a private PulseAudio; pulse-alsa, the ALSA output through ALSA's pulse
# plugin into it; pipewire, the native PipeWire output; jack, the native JACK output): the chain checked with the server's own player first, then steps of every voice played
# by the live output, with pauses long enough for the stream to stop, and their recording checked:
# every step heard, each voice its exact length, no gap inside one. The output is asked for a lead
# that no stall of this machine empties; the timing figures belong to the benchmarks.
# Arguments: the build folder, the server kind (default pulse).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

build=$(cd "${1:?usage: live_audio.sh BUILD_DIR [pulse|pulse-alsa|pipewire|jack]}" && pwd)
kind=${2:-pulse}
for tool in live_audio_bench monitor_record recording_check tambix-render; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
sound_test_start "$kind" "$build"

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
expect() {  # KEY WANT FILE
  local got
  got=$(value "$1" "$3")
  [[ $got == "$2" ]] || e2e_fail "$1 is ${got:-missing}, not $2 ($3)"
}

sound_test_control

# Unset, the output is chosen by the servers that answer.
(unset TAMBIX_AUDIO; "$build/live_audio_bench" --seconds 0.1 >"$E2E_TMP/chosen" 2>&1)
case $kind in
  pulse | pulse-alsa) want="pulse: no PipeWire daemon, no JACK server; a PulseAudio server answers" ;;
  pipewire) want="pipewire: the PipeWire daemon answers" ;;
  jack) want="jack: no PipeWire daemon; a JACK server runs" ;;
esac
grep -qx "chosen $want" "$E2E_TMP/chosen" || e2e_fail "unset TAMBIX_AUDIO chose $(head -1 "$E2E_TMP/chosen"), not $want"
echo "ok: with TAMBIX_AUDIO unset, $want"

rec=$E2E_TMP/live.wav
sound_record "$rec"
TAMBIX_AUDIO_LATENCY_MS=400 "$build/live_audio_bench" --seconds 8 --pause-every 3 --hits "$E2E_TMP/hits" \
  >"$E2E_TMP/bench" 2>"$E2E_TMP/bench.err" &
bench_pid=$!
sleep 1
# The highest real-time priority among a process's threads (0: none).
top_rtprio() { ps -L -o rtprio= -p "$1" | awk '$1 != "-" && $1 > top { top = $1 } END { print top + 0 }'; }
ours=$(top_rtprio "$bench_pid")
wait "$bench_pid" || e2e_fail "live_audio_bench failed: $(cat "$E2E_TMP/bench" "$E2E_TMP/bench.err")"
sound_record_stop
# In front of a sound server's ALSA plugin the threads keep ordinary priority, as the server's own
# players do; a native output's thread is the server's client library's, at the priority the
# server gives its clients (PulseAudio's: ordinary, as paplay's).
if [[ $kind == pulse* ]]; then
  ((ours == 0)) || e2e_fail "the audio threads run at real-time priority $ours in front of the sound server"
  echo "ok: the audio threads keep ordinary priority in front of the sound server"
fi
cat "$E2E_TMP/bench"
[[ ! -s $E2E_TMP/bench.err ]] || e2e_fail "live_audio_bench wrote on stderr"
output=$kind
[[ $kind != pulse-alsa ]] || output=alsa
grep -q "^output $output\$" "$E2E_TMP/bench" || e2e_fail "the bench did not play through $kind"
expect stale_voices 0 "$E2E_TMP/bench"
expect ring_overflows 0 "$E2E_TMP/bench"
sound_test_check "$rec" "the live recording" --hits "$E2E_TMP/hits" --late ok
expect hits_lost 0 "$rec.report"
expect voices_wrong_length 0 "$rec.report"
expect gaps_inside_voices 0 "$rec.report"
echo "ok: every step heard whole through $kind, pauses included"
if [[ $kind == pulse* ]]; then
  # A HOME the sound server's client library cannot write to: it complains on stderr, and none of
  # that may reach the terminal or the program's own stderr.
  HOME=/proc/tambix-no-home XDG_CONFIG_HOME= e2e_start 80 25 "$(e2e_tempdir)" "$build/tambix"
  e2e_wait_for "Root Menu"
  e2e_quit "with HOME unwritable"
  [[ ! -s $E2E_RUN/stderr ]] || e2e_fail "with HOME unwritable a library wrote: $(cat "$E2E_RUN/stderr")"
  echo "ok: with HOME unwritable no library message reaches the terminal"
fi

if [[ $kind == pulse-alsa ]]; then
  # No device at all: the bench is told so, and alsa-lib prints nothing.
  TAMBIX_AUDIO_DEVICE=tambix_no_such_device "$build/live_audio_bench" --seconds 1 >"$E2E_TMP/none" 2>"$E2E_TMP/none.err"
  status=$?
  [[ $status == 1 ]] || e2e_fail "a missing device gave status $status"
  [[ ! -s $E2E_TMP/none.err ]] || e2e_fail "a missing device printed on stderr"
  grep -q "^chosen no sound: .*tambix_no_such_device" "$E2E_TMP/none" || e2e_fail "no diagnostic line for a missing device"
  echo "ok: a missing device reports itself quietly"
fi

if [[ $kind == pipewire || $kind == jack || $kind == pulse ]]; then
  # Last, the server goes away while Tambix plays: it plays on silently and says so.
  "$build/live_audio_bench" --seconds 3 >"$E2E_TMP/gone" 2>&1 &
  bench_pid=$!
  sleep 3
  sound_stop
  wait "$bench_pid" || e2e_fail "without its server the bench failed: $(cat "$E2E_TMP/gone")"
  grep -q "^note the .* server went away" "$E2E_TMP/gone" || e2e_fail "no note that the server went away: $(cat "$E2E_TMP/gone")"
  echo "ok: $(grep '^note' "$E2E_TMP/gone")"
fi
