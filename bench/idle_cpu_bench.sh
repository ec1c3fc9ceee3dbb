#!/usr/bin/env bash
# What Tambix costs at rest: the real program in tmux, its sound going to a private sound server
# (OUTPUT: pulse, the native output; pulse-alsa, through ALSA's pulse plugin; pipewire; jack), left for SECONDS at the title screen and then for SECONDS in the pattern editor after
# the pattern has played for two seconds and stopped (the stream has run and paused again). Prints,
# for each, the CPU of every thread and of the whole process as a share of one core, and the wakeups
# a second, from /proc/PID/task/*/schedstat (nanoseconds on the CPU, times scheduled in).
#
#   bench/idle_cpu_bench.sh BUILD_DIR [SECONDS] [OUTPUT]     (default 60 s each, pulse)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

build=$(cd "${1:?usage: idle_cpu_bench.sh BUILD_DIR [SECONDS] [pulse|pulse-alsa|pipewire|jack]}" && pwd)
seconds=${2:-60}
output=${3:-pulse}
[[ -x $build/tambix ]] || e2e_fail "no program at $build/tambix"
trap 'sound_stop; e2e_cleanup' EXIT
sound_start "$output" "$E2E_TMP/sound" "$build" || e2e_fail "no $output server"
echo "output $output"

dir=$(e2e_tempdir)
{
  dat_pattern_block "$(dat_pad20 Beat)" 32 34 3
  for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
  for _ in $(seq 48); do dat_song_block "" Off 34; done
} >"$dir/TAMBIX.DAT"

# "TID NS RUNS NAME" per thread, from schedstat and comm.
threads() { for t in /proc/"$1"/task/*; do echo "${t##*/} $(cut -d' ' -f1,3 "$t/schedstat") $(tr -c 'a-zA-Z0-9\n-' _ <"$t/comm")"; done; }

measure() {  # LABEL PID
  local label=$1 pid=$2 before after t0 t1
  before=$(threads "$pid")
  t0=$(date +%s%N)
  sleep "$seconds"
  t1=$(date +%s%N)
  after=$(threads "$pid")
  join <(sort <<<"$before") <(sort <<<"$after") |
    awk -v l="$label" -v pid="$pid" -v wall=$((t1 - t0)) '
      { name = $1 == pid ? "main" : $7 "_" $1
        printf "%s_%s_cpu_percent %.4f\n%s_%s_wakeups_per_second %.2f\n", l, name, 100 * ($5 - $2) / wall,
          l, name, ($6 - $3) / (wall / 1e9)
        cpu += $5 - $2; runs += $6 - $3 }
      END { printf "%s_process_cpu_percent %.4f\n%s_process_wakeups_per_second %.2f\n", l, 100 * cpu / wall,
              l, runs / (wall / 1e9) }'
}

e2e_start 80 25 "$dir" "$build/tambix"
e2e_wait_for "Root Menu"
pid=$(e2e_pid)
[[ -n $pid ]] || e2e_fail "no program process"
sleep 2  # the device's silent start at open has ended
measure title "$pid"

e2e_keys F1
e2e_wait_for "Directory of Tambix Drum Patterns"
e2e_keys F1
e2e_wait_for "Pattern: Beat"
e2e_keys F1  # play
sleep 2
e2e_keys F1  # stop
sleep 2      # the stream pauses after a second of silence
measure editor "$pid"
e2e_quit
