#!/usr/bin/env bash
# The recording check itself, on renders with known faults: a step moved 50 ms late is heard late
# (not lost), a silenced step is lost, a run of silence inside a voice is a gap; the render as it is
# passes. Argument: the build folder.
source "$(dirname "$0")/lib.sh"

build=$(cd "${1:?usage: recording_check.sh BUILD_DIR}" && pwd)
for tool in recording_check tambix-render; do
  [[ -x $build/$tool ]] || e2e_fail "$build/$tool is not built"
done
trap e2e_cleanup EXIT

# Claves and Agogo in turn at tempo 1: a step every 200 ms or so, room for a 50 ms shift.
data=$E2E_TMP/steps.dat
{
  dat_pattern_block "$(dat_pad20 Steps)" 32 1 3 4
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$data"
"$build/tambix-render" --data "$data" --pattern 1 --cycles 1 -o "$E2E_TMP/clean.wav" >/dev/null ||
  e2e_fail "the render failed"

# Copies of the render: step 10 (Claves) moved 50 ms late, or silenced; step 11 (Agogo) broken by
# 1 ms of silence 5 ms after its start.
python3 - "$E2E_TMP" <<'EOF' || e2e_fail "could not make the faulty recordings"
import sys, wave, array
folder = sys.argv[1]
with wave.open(f"{folder}/clean.wav") as w:
    params, rate = w.getparams(), w.getframerate()
    s = array.array("h", w.readframes(w.getnframes()))
onsets, quiet = [], rate  # a step starts after 1 ms of silence
for i, x in enumerate(s):
    if x != 0 and quiet >= rate // 1000:
        onsets.append(i)
    quiet = quiet + 1 if x == 0 else 0
def write(name, t):
    with wave.open(f"{folder}/{name}.wav", "w") as w:
        w.setparams(params)
        w.writeframes(t.tobytes())
step = 10
start, end = onsets[step], onsets[step + 1] - rate * 60 // 1000  # the voice and some silence after it
late = array.array("h", s)
shift = rate * 50 // 1000
late[start:end] = array.array("h", [0] * shift) + s[start:end - shift]
write("late", late)
lost = array.array("h", s)
lost[start:end] = array.array("h", [0] * (end - start))
write("lost", lost)
gap = array.array("h", s)
first = onsets[step + 1] + rate * 5 // 1000
gap[first:first + rate // 1000] = array.array("h", [0] * (rate // 1000))
write("gap", gap)
EOF

value() { awk -v k="$1" '$1 == k { print $2 }' "$2"; }
check() {  # NAME WANT_STATUS KEY=VALUE...
  local name=$1 want=$2 out=$E2E_TMP/$1.out status
  shift 2
  "$build/recording_check" "$E2E_TMP/$name.wav" --steps "3 4" --tempo 1 >"$out" 2>"$out.err"
  status=$?
  [[ $status == "$want" ]] || e2e_fail "$name: status $status, not $want: $(cat "$out" "$out.err")"
  for pair in "$@"; do
    [[ $(value "${pair%%=*}" "$out") == "${pair#*=}" ]] || e2e_fail "$name: want $pair: $(cat "$out" "$out.err")"
  done
  echo "ok: $name"
}
check clean 0 hits_lost=0 hits_late_over_30ms=0 gaps_inside_voices=0 voices_wrong_length=0
check late 1 hits_lost=0 hits_late_over_30ms=1 gaps_inside_voices=0 voices_wrong_length=0
grep -q "step 10 (voice 3) heard 5[0-9].[0-9] ms late" "$E2E_TMP/late.out.err" ||
  e2e_fail "late: no report of how late: $(cat "$E2E_TMP/late.out.err")"
check lost 1 hits_lost=1 hits_late_over_30ms=0
check gap 1 hits_lost=0 gaps_inside_voices=1
