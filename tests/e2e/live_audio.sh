#!/usr/bin/env bash
# Plays a beat of all the drum voices through the real alsa-lib on the real clock, with "default"
# made a file sink by a private ALSA configuration (no sound card needed), and measures what arrived.
# Usage: live_audio.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: live_audio.sh BUILD_DIR}
bench=$build/live_audio_bench
[[ -x $bench ]] || { echo "live_audio: $bench not built" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw=$work/out.raw

# Only this file: neither the system's alsa.conf nor ~/.asoundrc take part.
cat >"$work/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$raw"
  format "raw"
}
EOF
export ALSA_CONFIG_PATH=$work/asound.conf
unset TAMBIX_AUDIO_DEVICE

fail=0
check() {  # check DESCRIPTION CONDITION...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; fail=1; fi
}
value() { awk -v k="$1" '$1 == k { print $2 }' "$work/report"; }
le() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }

seconds=6
interval=150
"$bench" --seconds $seconds --interval $interval --raw "$raw" >"$work/report" 2>"$work/stderr"
cat "$work/report"

beats=$(value beats)
frames=$(value file_frames)
check "nothing on stderr" test ! -s "$work/stderr"
check "the file holds every frame written" test "$frames" = "$(value frames_written)"
# The 50 ms before the first beat, the beats, the closing rest of 40 ms and about half a voice,
# at 48 frames a millisecond; the voices last 42 to 65 ms.
expected=$(( (50 + beats * interval + 40 + 35) * 48 ))
check "length $frames frames, about $expected" le "$(( frames > expected ? frames - expected : expected - frames ))" 2400
check "one onset per beat ($beats)" test "$(value onsets)" = "$beats"
check "onset spacing within 2 ms of $interval ms" le "$(value onset_spacing_ms_max_error)" 2
check "every onset within 2 ms of its timeline position plus the lead" le "$(value onset_offset_ms_max_error)" 2
check "no underrun" test "$(value underruns)" = 0
check "no request lost" test "$(value ring_overflows)" = 0
check "nothing discarded" test "$(value discarded_frames)" = 0
check "sound in the file" le 5 "$(value file_sounding_percent)"

# A second opinion on the file from sox, where it is installed.
if command -v sox >/dev/null; then
  sox -t raw -r 48000 -e floating-point -b 32 -c 1 "$raw" -n stat 2>"$work/stat" || true
  rms=$(awk '/^RMS +amplitude/ { print $3 }' "$work/stat")
  samples=$(awk '/^Samples +read/ { print $3 }' "$work/stat")
  check "sox reads $samples samples" test "$samples" = "$frames"
  check "sox finds sound (RMS $rms)" le 0.05 "$rms"
fi

# No device at all: the bench is told so, and alsa-lib prints nothing.
set +e
TAMBIX_AUDIO_DEVICE=tambix_no_such_device "$bench" --seconds 1 >"$work/none" 2>"$work/none_stderr"
status=$?
set -e
check "a missing device reports itself and exits 1" test "$status" = 1
check "a missing device prints nothing on stderr" test ! -s "$work/none_stderr"
grep -q "^no audio device" "$work/none" || { echo "FAIL: no diagnostic line" >&2; fail=1; }

exit $fail
