#!/usr/bin/env bash
# Live playback benchmark: the real program in tmux plays a pattern of Clicks, then one of every
# drum voice, each for SECONDS on the real clock, with the sound going through alsa-lib into a WAV
# file sink. Prints the step onsets found in the file and the spread of their spacing against
# voice + step wait, and the program's CPU time (all threads, and per thread) against the wall time.
#
#   bench/playback_bench.sh BUILD_DIR [SECONDS]     (default 20 s per pattern; needs tmux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"

build=${1:?usage: playback_bench.sh BUILD_DIR [SECONDS]}
seconds=${2:-20}
bin=$(cd "$build" && pwd)/tambix
[[ -x $bin ]] || e2e_fail "no program at $bin"
dir=$(e2e_tempdir)
wav=$E2E_TMP/bench.wav

line() { printf '%s\r\n' "$1"; }
pad20() { printf '%-20s' "$1"; }
empty_song() {
  line ""; line "Off"; line 34
  for _ in $(seq 8); do line ""; line 0; line 0; done
}
# Clicks: 32 Clicks at tempo 34, each step 43 + 76 = 119 ms. Kit: Drip to Kick in turn, tempo 34.
{
  line "$(pad20 Clicks)"; line 32; line 34
  for _ in $(seq 32); do line 3; done
  line "$(pad20 Kit)"; line 27; line 34
  for s in $(seq 32); do line $((2 + (s - 1) % 9)); done
  for _ in $(seq 46); do line ""; line 32; line 34; for _ in $(seq 32); do line 1; done; done
  for _ in $(seq 48); do empty_song; done
} >"$dir/TAMBIX.DAT"

cat >"$E2E_TMP/asound.conf" <<EOF
pcm.!default {
  type file
  slave.pcm { type null }
  file "$wav"
  format "wav"
}
EOF
export ALSA_CONFIG_PATH=$E2E_TMP/asound.conf TAMBIX_AUDIO=alsa  # lib.sh plays none
unset TAMBIX_AUDIO_DEVICE

ticks_per_s=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
# CPU ticks (user + system) of a /proc stat file; the command name may hold blanks.
ticks() { awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "$1" 2>/dev/null || echo 0; }
# The program's threads: "TID TICKS" per line; the main thread has the process id.
thread_ticks() { for t in /proc/"$1"/task/*; do echo "${t##*/} $(ticks "$t/stat")"; done; }

# measure LABEL PID: CPU over $seconds of whatever the program is doing now.
measure() {
  local label=$1 pid=$2 start end before after t0 t1 wall
  before=$(thread_ticks "$pid")
  start=$(ticks "/proc/$pid/stat")
  t0=$(now_ns)
  sleep "$seconds"
  t1=$(now_ns)
  end=$(ticks "/proc/$pid/stat")
  after=$(thread_ticks "$pid")
  wall=$(((t1 - t0) / 1000000))
  awk -v l="$label" -v c=$((end - start)) -v hz="$ticks_per_s" -v w="$wall" \
    'BEGIN { printf "%s_wall_ms %d\n%s_cpu_ms %d\n%s_cpu_percent %.2f\n", l, w, l, c * 1000 / hz, l, 100 * c / hz / (w / 1000) }'
  join <(sort <<<"$before") <(sort <<<"$after") |
    awk -v l="$label" -v pid="$pid" -v hz="$ticks_per_s" -v w="$wall" '
      { name = $1 == pid ? "main" : "thread_" $1
        printf "%s_%s_cpu_percent %.2f\n", l, name, 100 * ($3 - $2) / hz / (w / 1000) }'
}

e2e_start 80 25 "$dir" "$bin"
e2e_wait_for "Root Menu"
pid=$(e2e_pid)
[[ -n $pid ]] || e2e_fail "no program process"
e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Clicks"
measure idle "$pid"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
measure clicks "$pid"
e2e_keys F1
e2e_wait_gone "Press F1 to stop"
sleep 0.5
e2e_keys Escape
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys Down
e2e_wait_for "Pattern: Kit"
e2e_keys F1
e2e_wait_for "Pattern: Kit"
e2e_wait_for "Use arrow keys to move pointers"
e2e_keys F1
e2e_wait_for "Press F1 to stop"
measure kit "$pid"
E2E_TIMEOUT=20 e2e_quit

# The file: a WAV header of 44 bytes (alsa-lib marks float samples as integer PCM), then the samples.
rate=$(od -An -t u4 -j 24 -N 4 "$wav" | tr -d ' ')
bits=$(od -An -t u2 -j 34 -N 2 "$wav" | tr -d ' ')
case $bits in
  32) fmt=-f scale=1 ;;
  16) fmt=-d scale=32768 ;;
  *) e2e_fail "unexpected sample size $bits" ;;
esac
od -An -v "$fmt" -j 44 "$wav" | awk -v rate="$rate" -v scale="$scale" -f "$root/tests/e2e/onsets.awk" >"$wav.report"
echo "sample_rate $rate"
awk '$1 != "onset" { print "file_" $1, $2 }' "$wav.report"

# The first run of onsets (up to the first pause over 300 ms) is the Clicks pattern: its spacing
# against 119 ms, and each onset against the first plus whole steps (drift).
awk -v rate="$rate" -v step=119 '
  $1 != "onset" { next }
  { t = $2 * 1000 / rate }
  n > 0 && t - last > 300 { done = 1 }
  done { next }
  n == 0 { first = t }
  n > 0 {
    d = t - last - step
    sum += d; squares += d * d
    d = d < 0 && d > -1e-9 ? 0 : d
    if (n == 1 || d < lo) lo = d
    if (n == 1 || d > hi) hi = d
    drift = t - first - n * step
    if (drift < 0) drift = -drift
    if (drift > worst) worst = drift
  }
  { last = t; n++ }
  END {
    printf "clicks_onsets %d\n", n
    printf "clicks_expected_spacing_ms %d\n", step
    if (n > 1) {
      mean = sum / (n - 1)
      sd = squares / (n - 1) - mean * mean
      printf "clicks_spacing_error_ms_mean %.4f\n", mean
      printf "clicks_spacing_error_ms_min %.4f\n", lo
      printf "clicks_spacing_error_ms_max %.4f\n", hi
      printf "clicks_spacing_error_ms_sd %.4f\n", (sd > 0 ? sqrt(sd) : 0)
      printf "clicks_drift_ms_max %.4f\n", worst
      printf "clicks_span_s %.3f\n", (last - first) / 1000
    }
  }' "$wav.report"
# The Kit run: steps Drip to Kick in turn, so the spacing after onset k belongs to voice 2 + k mod 9;
# per voice, the spread of its step lengths (the noise and sweep voices last as long as their
# requests, so their length is measured here rather than expected).
awk -v rate="$rate" '
  $1 != "onset" { next }
  { t = $2 * 1000 / rate }
  n > 0 && t - last > 300 { run++ }
  run == 1 {
    if (kit > 0) {
      v = 2 + (kit - 1) % 9
      d = t - previous
      if (!(v in count) || d < lo[v]) lo[v] = d
      if (!(v in count) || d > hi[v]) hi[v] = d
      sum[v] += d; count[v]++
    }
    previous = t; kit++
  }
  { last = t; n++ }
  END {
    split("- Drip Click Shaker Claves Agogo High_Hat Snare Low_Tom Kick", name, " ")
    printf "kit_onsets %d\n", kit
    for (v = 2; v <= 10; v++) if (v in count)
      printf "kit_%s_step_ms mean %.3f min %.3f max %.3f spread %.3f (%d steps)\n", name[v],
        sum[v] / count[v], lo[v], hi[v], hi[v] - lo[v], count[v]
  }' "$wav.report"
