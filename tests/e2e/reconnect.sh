#!/usr/bin/env bash
# The sound server goes away while Tambix plays and is started again (KIND: pulse, pipewire, jack):
# Tambix plays again through it. The steps are recorded before the server went and after it came
# back, each recording placed on the monotonic clock by its recorder, and checked: every step of
# the first heard whole, and every step from a few seconds after the server answered (a generous
# wait: how soon is the benchmark's) heard again whole, in order and on its place, at the lead
# Tambix had before. Through JACK the port is connected again as it was (not to the first two
# physical ports), and its MIDI port to TAMBIX_MIDI_CONNECT's. Then the title screen: one line while there is no server, another once it is
# back, and nothing after the next key.
# Arguments: the build folder, the server kind.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/sound.sh"

build=$(cd "${1:?usage: reconnect.sh BUILD_DIR pulse|pipewire|jack}" && pwd)
kind=${2:?usage: reconnect.sh BUILD_DIR pulse|pipewire|jack}
if [[ $kind == pulse-alsa ]]; then
  echo "skip: the ALSA output is no server's client of its own"
  exit 77
fi
for tool in live_audio_bench graph_record monitor_record recording_check tambix; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
trap 'sound_stop; [[ -n ${bench_pid:-} ]] && kill "$bench_pid" 2>/dev/null; e2e_cleanup' EXIT
dir=$E2E_TMP/sound
# Graphs at 4096 frames (85 ms): no stall of this machine breaks a cycle, and a recording of a few
# seconds holds enough cycles to be placed by.
block=
[[ $kind == pulse ]] || block=4096
export PULSE_RECORD_TIMING=1  # PulseAudio's monitor recorded with the time each block arrived
sound_start "$kind" "$dir" "$build" "$block" || e2e_fail "no $kind server"
case $kind in
  pipewire) title=PipeWire ;;
  jack) title=JACK ;;
  pulse) title=PulseAudio ;;
esac

now_ns() { perl -MTime::HiRes=clock_gettime,CLOCK_MONOTONIC -e 'printf "%.0f\n", clock_gettime(CLOCK_MONOTONIC) * 1e9'; }
value() { awk -v k="$1" '$1 == k { v = $2 } END { print v }' "$2"; }
# The recorder's log of when its frames were heard: "FRAME NS" lines.
timing_of() { if [[ $kind == pulse ]]; then echo "$1.timing"; else echo "$1.clock"; fi; }
timing_option() { if [[ $kind == pulse ]]; then echo --timing; else echo --clock; fi; }
# A MIDI input for tambix:midi_out, which TAMBIX_MIDI_CONNECT names.
dump_start() {
  jack_midi_dump tambix-dump >/dev/null 2>&1 &
  e2e_own $!  # it outlives a server that goes away
  e2e_poll 10 sh -c "jack_lsp 2>/dev/null | grep -q '^tambix-dump:input'" || e2e_fail "jack_midi_dump did not start"
}
# The server gone for good, then started again in the same folder: Tambix's environment names it.
# With HELD, that process is stopped once the server has gone, until the MIDI input is there again.
restart() {  # SECONDS_AWAY [HELD]
  sound_stop
  [[ -z ${2:-} ]] || kill -STOP "$2"
  sleep "$1"
  sound_start "$kind" "$dir" "$build" "$block" || e2e_fail "the $kind server did not start again"
  [[ -z ${2:-} ]] || { dump_start; kill -CONT "$2"; }
}
# Recording and steps, from the first group of steps that begins at FROM_NS or later to TO_NS (as
# heard, at LEAD_NS), cut out of RECORDING: OUT.wav, its timing and OUT.hits. The recording is cut
# in the silence half way between that group and the one before, so that its first sound is a step
# of those checked.
cut_out() {  # RECORDING HITS FROM_NS TO_NS LEAD_NS OUT
  local rec=$1 hits=$2 from=$3 to=$4 lead=$5 out=$6 cut frame
  cut=$(awk -v from="$from" -v lead="$lead" '
    $1 >= from && (NR == 1 || $1 - last > 1e9) { printf "%.0f\n", (NR > 1 ? (last + $1) / 2 : $1 - 0.5e9) + lead; exit }
    { last = $1 }' "$hits")
  [[ -n $cut ]] || e2e_fail "no step after $from"
  frame=$(awk -v cut="$cut" '$2 <= cut { f = $1 + int((cut - $2) * 48000 / 1e9) } END { print f + 0 }' "$(timing_of "$rec")")
  sox -V1 "$rec" "$out.wav" trim "${frame}s" || e2e_fail "sox could not cut $rec"
  awk -v f="$frame" '$1 >= f { print $1 - f, $2 }' "$(timing_of "$rec")" >"$(timing_of "$out.wav")"
  awk -v from="$cut" -v to="$to" -v lead="$lead" '$1 + lead > from && $1 + lead < to' "$hits" >"$out.hits"
}
check() {  # RECORDING HITS WHAT
  "$build/recording_check" "$1" --hits "$2" "$(timing_option)" "$(timing_of "$1")" --late ok >"$1.check" 2>&1 ||
    { cat "$1.check"; e2e_fail "$3: not every step heard whole"; }
  local key
  for key in hits_lost voices_wrong_length gaps_inside_voices; do
    [[ $(value "$key" "$1.check") == 0 ]] || { cat "$1.check"; e2e_fail "$3: $key is not 0"; }
  done
  (($(value hits_heard "$1.check") >= 10)) || { cat "$1.check"; e2e_fail "$3: fewer than 10 steps checked"; }
  echo "ok: $3: $(value hits_heard "$1.check") steps heard whole, lead $(value lead_ms "$1.check") ms"
}

# Groups of 3 s of steps with 2 s of silence between (the stream stops in each), so that a
# recording can be cut far from any sound.
rec1=$E2E_TMP/before.wav rec2=$E2E_TMP/after.wav
if [[ $kind == jack ]]; then
  dump_start
  export TAMBIX_MIDI_CONNECT=tambix-dump:input
fi
sound_record "$rec1"
TAMBIX_AUDIO_LATENCY_MS=400 "$build/live_audio_bench" --seconds 36 --pause-every 3 --hits "$E2E_TMP/hits" \
  >"$E2E_TMP/bench" 2>"$E2E_TMP/figures" &
bench_pid=$!
e2e_poll 20 grep -q "^chosen" "$E2E_TMP/bench" || e2e_fail "the bench chose no output"
grep -q "^chosen $kind:" "$E2E_TMP/bench" || e2e_fail "the bench did not play through $kind: $(cat "$E2E_TMP/bench")"
if [[ $kind == jack ]]; then
  # Connected otherwise than the first physical ports: so it is to be again.
  e2e_poll 10 sh -c 'jack_lsp -c tambix:out 2>/dev/null | grep -q system:playback_2' || e2e_fail "tambix:out is not connected"
  jack_disconnect tambix:out system:playback_2 || e2e_fail "jack_disconnect failed"
fi
sleep 12
kill -USR1 "$bench_pid"  # its figures so far, with the lead before the server goes
e2e_poll 10 grep -q "^lead_ms" "$E2E_TMP/figures" || e2e_fail "the bench printed no figures"
lead_before=$(value lead_ms "$E2E_TMP/figures")
if [[ $kind == jack ]]; then restart 2 "$bench_pid"; else restart 2; fi
answered=$(now_ns)
if [[ $kind == jack ]]; then
  # One JACK client opening at a time: the recorder once Tambix's port is back.
  e2e_poll 20 sh -c 'jack_lsp 2>/dev/null | grep -q "^tambix:out"' || e2e_fail "tambix:out did not come back"
fi
sound_record "$rec2"
if [[ $kind == jack ]]; then
  # The physical ports it played to, without the recorder's.
  connected() { jack_lsp -c tambix:out 2>/dev/null | sed -n 's/^ \{1,\}//p' | grep '^system:' | sort | tr '\n' ' '; }
  e2e_poll 10 sh -c 'jack_lsp -c tambix:out | grep -q system:' || e2e_fail "tambix:out is connected to nothing"
  sleep 0.5  # every connection made
  [[ $(connected) == "system:playback_1 " ]] || e2e_fail "tambix:out is connected to $(connected), not as it was"
  echo "ok: tambix:out connected again as it was: $(connected)"
  jack_lsp -c tambix:midi_out | grep -q '^ *tambix-dump:input' ||
    e2e_fail "tambix:midi_out is not connected to TAMBIX_MIDI_CONNECT's port again: $(jack_lsp -c tambix:midi_out)"
  echo "ok: tambix:midi_out connected again to TAMBIX_MIDI_CONNECT's port"
fi
wait "$bench_pid" || e2e_fail "the bench failed: $(cat "$E2E_TMP/bench" "$E2E_TMP/figures")"
bench_pid=""
sound_record_stop
grep -E "^(output|reconnections|lead_ms|note)" "$E2E_TMP/bench"

(($(value reconnections "$E2E_TMP/bench") >= 1)) || e2e_fail "the bench never played again: $(cat "$E2E_TMP/bench")"
grep -q "^output $kind\$" "$E2E_TMP/bench" || e2e_fail "the bench played again through another output"
grep -q "^note the $title server went away (.*); Tambix played again through $kind" "$E2E_TMP/bench" ||
  e2e_fail "no note of the return: $(grep '^note' "$E2E_TMP/bench")"
lead_after=$(value lead_ms "$E2E_TMP/bench")
[[ $lead_after == "$lead_before" ]] || e2e_fail "the lead was $lead_before ms and is $lead_after ms"
echo "ok: back through $kind at the same lead, $lead_after ms"

lead=$(awk -v ms="$lead_before" 'BEGIN { printf "%.0f", ms * 1e6 }')
end1=$(awk 'END { print $2 }' "$(timing_of "$rec1")")
first=$(awk 'NR == 1 { print $1 }' "$E2E_TMP/hits")
cut_out "$rec1" "$E2E_TMP/hits" "$first" "$((end1 - 500000000))" "$lead" "$E2E_TMP/before-cut"
check "$E2E_TMP/before-cut.wav" "$E2E_TMP/before-cut.hits" "before the server went away"
# As heard on the recorder's clock, which may count from elsewhere than Tambix's figure.
heard_lead=$(awk -v ms="$(value lead_ms "$E2E_TMP/before-cut.wav.check")" 'BEGIN { printf "%.0f", ms * 1e6 }')
end2=$(awk 'END { print $2 }' "$(timing_of "$rec2")")
cut_out "$rec2" "$E2E_TMP/hits" "$((answered + 4000000000))" "$((end2 - 500000000))" "$heard_lead" "$E2E_TMP/after-cut"
check "$E2E_TMP/after-cut.wav" "$E2E_TMP/after-cut.hits" "after the server came back"
# The same lead within what the steps' onsets scatter by.
awk -v a="$(value lead_ms "$E2E_TMP/before-cut.wav.check")" -v b="$(value lead_ms "$E2E_TMP/after-cut.wav.check")" \
  'BEGIN { exit !(a - b < 2 && b - a < 2) }' || e2e_fail "heard at another lead after the server came back"

# The title screen says so while there is no server, and once it is back until the next key.
unset TAMBIX_MIDI_CONNECT
e2e_start 80 25 "$(e2e_tempdir)" "$build/tambix"
e2e_wait_for "Root Menu"
[[ $(e2e_row 24 | cut -c1-44) == "$(printf '%44s' '')" ]] || e2e_fail "row 24 is not blank while the sound plays"
sound_stop
e2e_wait_for "No sound: $title went away" 30
[[ $(e2e_row 24) == "         No sound: $title went away"* ]] || e2e_fail "the line is not on row 24 from column 10"
restart 0
e2e_wait_for "Sound back through $title" 30
e2e_keys x
e2e_wait_gone "Sound back" 30
[[ $(e2e_row 24 | cut -c1-44) == "$(printf '%44s' '')" ]] || e2e_fail "row 24 is not blank after the next key"
echo "ok: the title screen said \"No sound: $title went away\", then \"Sound back through $title\" until a key"
e2e_keys Escape
status=$(e2e_wait_exit)
[[ $status == 0 ]] || e2e_fail "exit status $status"
grep -q "^tambix: the $title server went away (.*); Tambix played again through $kind" "$E2E_RUN/stderr" ||
  e2e_fail "no note of the return on stderr: $(cat "$E2E_RUN/stderr")"
echo "ok: $(cat "$E2E_RUN/stderr")"
