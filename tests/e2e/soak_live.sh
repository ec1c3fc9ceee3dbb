#!/usr/bin/env bash
# The live sound tests, RUNS times in a row beside a CPU load (stress-ng: twice as many CPU workers as
# cores, plus I/O and memory workers), stopping at the first failure. Each round runs the live
# scripts (a server restart among them) through every server (PulseAudio natively and through ALSA's
# pulse plugin, PipeWire, JACK):
# the servers side by side, each private, which loads the machine further still.
#
#   tests/e2e/soak_live.sh BUILD_DIR [RUNS]     (default 50)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: soak_live.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-50}
cores=$(nproc)
stress-ng --cpu $((2 * cores)) --io 2 --vm 2 --vm-bytes 256M --timeout $((runs * 300))s >/dev/null 2>&1 &
load_pid=$!
trap 'kill "$load_pid" 2>/dev/null' EXIT
log=$(mktemp "${TMPDIR:-/tmp}/tambix-soak.XXXXXX")
for ((run = 1; run <= runs; run++)); do
  pids=()
  for kind in pulse pulse-alsa pipewire jack; do
    (for script in live_audio playback_live block_change reconnect; do
      # Status 77: nothing to test on that server.
      bash "$here/$script.sh" "$build" "$kind" >"$log.$kind" 2>&1
      status=$?
      ((status == 0 || status == 77)) || { echo "$script" >"$log.$kind.failed"; exit 1; }
    done) &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
  if ((failed)); then
    for kind in pulse pulse-alsa pipewire jack; do
      [[ -e $log.$kind.failed ]] || continue
      echo "run $run: $(cat "$log.$kind.failed") $kind failed (load average $(cut -d' ' -f1 /proc/loadavg)):"
      tail -n 80 "$log.$kind"
    done
    exit 1
  fi
  echo "run $run of $runs passed (load average $(cut -d' ' -f1 /proc/loadavg))"
done
rm -f "$log" "$log".*
echo "$runs runs in a row passed beside the load"
