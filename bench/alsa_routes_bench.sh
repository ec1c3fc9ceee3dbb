#!/usr/bin/env bash
# The ALSA output on every route this machine has to a real sound server, each beside aplay playing
# a tambix-render file of the same steps with 10 ms periods and a 40 ms buffer (what the output
# asks for), as it runs and again at real-time priority 4 (aplay-rt: what Tambix's audio thread
# takes on a sound card), in the same minutes: ALSA's pulse plugin into PulseAudio, PipeWire's ALSA PCM at the
# graph's own quantum and forced to 2048 frames, and ALSA's jack PCM into JACK at 256 and 1024
# frames. The steps are Claves at tempo 50 (a hit every 86 ms), for SECONDS, with a two-second
# pause every 20 s for Tambix through PulseAudio and PipeWire (the stream pauses and resumes, and
# PipeWire's graph changes its quantum). Through JACK it plays on without a pause: the device,
# closed in a silence, comes back as a new JACK client, which the recorder follows only after a
# moment. The server's own recorder records them, and recording_check finds every hit. Prints,
# per route and player: hits due, lost and late, gaps inside voices, the onset error against the
# grid (median, p99, max; and p99 from the first second on), underruns, wakes a second and CPU of
# the sound threads, and for Tambix the lead, the buffer, and what it costs once silent. Route
# "pulse-load" is PulseAudio again under stress-ng (twice as many CPU workers as cores, context
# switches and disk I/O), as the live sound benchmark loads the machine.
#
#   bench/alsa_routes_bench.sh BUILD_DIR [SECONDS] [ROUTE...]
#   routes: pulse pipewire pipewire-2048 jack-256 jack-1024 pulse-load  (default all but the last)
#   KEEP=DIR keeps the recordings and figures there.
#
# PipeWire's ALSA PCM comes from the package pipewire-alsa, which conflicts with pulseaudio: it is
# fetched with apt-get download and unpacked under BUILD_DIR/pipewire-alsa, never installed.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/tests/e2e/lib.sh"
source "$root/tests/e2e/sound.sh"

build=$(cd "${1:?usage: alsa_routes_bench.sh BUILD_DIR [SECONDS] [ROUTE...]}" && pwd)
seconds=${2:-60}
shift $(($# >= 2 ? 2 : $#))
routes=("$@")
((${#routes[@]})) || routes=(pulse pipewire pipewire-2048 jack-256 jack-1024)
for tool in live_audio_bench recording_check monitor_record tambix-render; do
  [[ -x $build/$tool ]] || { echo "alsa_routes_bench: $build/$tool is not built" >&2; exit 1; }
done
load_pid=""
trap 'sound_stop; [[ -n $load_pid ]] && kill "$load_pid" 2>/dev/null; [[ -n ${KEEP:-} ]] && cp -r "$E2E_TMP" "$KEEP"; e2e_cleanup' EXIT

# PipeWire's ALSA plugin, unpacked once.
pipewire_alsa=$build/pipewire-alsa/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_pipewire.so
fetch_pipewire_alsa() {
  [[ -f $pipewire_alsa ]] && return 0
  mkdir -p "$build/pipewire-alsa" &&
    (cd "$build/pipewire-alsa" && apt-get download -q pipewire-alsa >/dev/null 2>&1 && dpkg-deb -x pipewire-alsa_*.deb .) &&
    [[ -f $pipewire_alsa ]]
}

# The steps, rendered for aplay: a pattern of 32 Claves at tempo 50, as many cycles as SECONDS take.
render_steps() {  # OUT.wav
  local data=$E2E_TMP/claves.dat
  {
    dat_pattern_block "$(dat_pad20 Claves)" 32 50 5
    for _ in $(seq 47); do dat_pattern_block "" 32 50 1; done
    for _ in $(seq 48); do dat_song_block "" Off 50; done
  } >"$data"
  local cycles=$(((seconds * 1000 + 2751) / 2752))
  "$build/tambix-render" --data "$data" --pattern 1 --cycles "$cycles" -o "$E2E_TMP/claves.wav" >/dev/null &&
    sox -q "$E2E_TMP/claves.wav" "$1" pad 1 0  # a second first: a JACK recorder follows a new port late
}

# The share of the machine's CPU time its host took away (steal), from /proc/stat.
cpu_ticks() { awk '/^cpu / { total = 0; for (i = 2; i <= 9; i++) total += $i; print $9, total }' /proc/stat; }
steal_since() {  # TICKS
  awk -v b="$1" -v a="$(cpu_ticks)" 'BEGIN { split(b, x, " "); split(a, y, " ")
    printf "%.2f", 100 * (y[1] - x[1]) / (y[2] - x[2]) }'
}

value() { awk -v k="$1" '$1 == k { print $2; exit }' "$2"; }

# The recording against the steps: "lost gaps median p99 max p99_after_1s".
check() {  # RECORDING CHECK-ARGS...
  local rec=$1 out=$E2E_TMP/check
  shift
  "$build/recording_check" "$rec" "$@" --errors "$out.errors" >"$out" 2>"$out.err"
  local p99_late
  p99_late=$(awk '$1 >= 1 { e = $2 < 0 ? -$2 : $2; print e }' "$out.errors" 2>/dev/null | sort -g |
    awk '{ v[NR] = $1 } END { if (NR) { i = int(0.99 * NR); if (i < 1) i = 1; printf "%.3f", v[i] } else print "-" }')
  echo "$(value hits_due "$out") $(value hits_lost "$out") $(value hits_late_over_30ms "$out")" \
    "$(value gaps_inside_voices "$out") $(value voices_wrong_length "$out") $(value onset_error_ms_median "$out")" \
    "$(value onset_error_ms_p99 "$out") $(value onset_error_ms_max "$out") $p99_late"
}

printf '%-14s %-8s %5s %4s %4s %4s %5s %7s %7s %7s %7s %5s %7s %7s  %s\n' route player due lost late gaps wrong \
  med_ms p99_ms max_ms p99_1s xruns wakes/s cpu_% notes

route() {  # NAME
  local name=$1 kind quantum="" frames="" pauses=20
  case $name in
    pulse | pulse-load) kind=pulse ;;
    pipewire) kind=pipewire quantum=0 ;;
    pipewire-2048) kind=pipewire quantum=2048 ;;
    jack-256) kind=jack frames=256 pauses=0 ;;
    jack-1024) kind=jack frames=1024 pauses=0 ;;
    *) echo "alsa_routes_bench: no route $name" >&2; return 1 ;;
  esac
  if [[ $kind == pipewire ]] && ! fetch_pipewire_alsa; then
    echo "$name: PipeWire's ALSA PCM (package pipewire-alsa) could not be fetched" >&2
    return 1
  fi
  local dir=$E2E_TMP/$name
  mkdir -p "$dir"
  sound_start "$kind" "$dir/server" "$build" $frames || { echo "$name: the server did not start" >&2; return 1; }
  [[ -n $quantum ]] && pipewire_quantum "$quantum"
  # The chain first: the server's own player recorded exactly.
  local control
  control=$(sound_control | awk '$1 == "onset_error_ms_max" { print $2 }')
  # Only the route's own ALSA configuration takes part.
  case $kind in
    pipewire)
      printf 'pcm_type.pipewire { lib "%s" }\npcm.!default { type pipewire }\n' "$pipewire_alsa" >"$dir/asound.conf"
      export ALSA_CONFIG_PATH=$dir/asound.conf ;;
    jack)
      printf 'pcm.jackout { type jack playback_ports { 0 system:playback_1 } }\npcm.!default { type plug slave.pcm jackout }\n' \
        >"$dir/asound.conf"
      export ALSA_CONFIG_PATH=$dir/asound.conf ;;
  esac
  export TAMBIX_AUDIO=alsa
  unset TAMBIX_AUDIO_LATENCY_MS
  if [[ $name == pulse-load ]]; then
    stress-ng --cpu $((2 * $(nproc))) --switch 4 --hdd 2 --timeout $((3 * seconds + 60))s >/dev/null 2>&1 &
    load_pid=$!
    sleep 3
  fi
  local ticks notes
  ticks=$(cpu_ticks)

  # Tambix.
  sound_record "$dir/tambix.wav"
  "$build/live_audio_bench" --seconds "$seconds" --tempo 50 --voice 5 --pause-every "$pauses" --hits "$dir/hits" --idle 10 \
    >"$dir/bench" 2>"$dir/bench.err"
  sound_record_stop
  local b=$dir/bench
  notes="lead $(value lead_ms "$b") ms, buffer $(value buffer_frames "$b"), block $(value device_block_frames "$b"),"
  notes+=" grew $(value buffer_grows "$b"), starts $(value stream_starts "$b"), jumps $(value clock_jumps "$b"),"
  notes+=" late voices $(value late_voices "$b"), idle: wakes $(value idle_audio_wakes_per_second "$b")/s,"
  notes+=" other threads $(value idle_threads_wakeups_per_second "$b")/s $(value idle_threads_cpu_percent "$b") %"
  printf '%-14s %-8s %s %5s %7s %7s  %s\n' "$name" tambix "$(check "$dir/tambix.wav" --hits "$dir/hits" | awk '{
      printf "%5s %4s %4s %4s %5s %7s %7s %7s %7s", $1, $2, $3, $4, $5, $6, $7, $8, $9 }')" \
    "$(value underruns "$b")" "$(value sound_threads_switches_per_second "$b")" "$(value sound_threads_cpu_percent "$b")" \
    "$notes"

  # aplay, the same steps from a file, the same period and buffer; then again at real-time
  # priority 4 (SCHED_FIFO, Tambix's on a sound card), which tells the cost of that class apart.
  render_steps "$dir/steps.wav" || return 1
  local player
  for player in aplay aplay-rt; do
    local run=()
    [[ $player == aplay-rt ]] && run=(chrt -f 4)
    sound_record "$dir/$player.wav"
    /usr/bin/time -f '%e %U %S %w %c' -o "$dir/$player.time" \
      "${run[@]}" aplay --period-time=10000 --buffer-time=40000 "$dir/steps.wav" >/dev/null 2>"$dir/$player.err"
    sound_record_stop
    local xruns
    xruns=$(grep -c 'underrun' "$dir/$player.err")
    read -r wall user sys voluntary involuntary <"$dir/$player.time"
    printf '%-14s %-8s %s %5s %7s %7s  %s\n' "$name" "$player" "$(check "$dir/$player.wav" --steps 5 --tempo 50 | awk '{
        printf "%5s %4s %4s %4s %5s %7s %7s %7s %7s", $1, $2, $3, $4, $5, $6, $7, $8, $9 }')" "$xruns" \
      "$(awk -v w="$wall" -v a="$voluntary" -v b="$involuntary" 'BEGIN { printf "%.1f", (a + b) / w }')" \
      "$(awk -v w="$wall" -v u="$user" -v s="$sys" 'BEGIN { printf "%.3f", 100 * (u + s) / w }')" \
      "control max ${control:--} ms, steal $(steal_since "$ticks") %, load $(cut -d' ' -f1 /proc/loadavg)"
  done

  if [[ -n $load_pid ]]; then
    kill "$load_pid" 2>/dev/null
    wait "$load_pid" 2>/dev/null
    load_pid=""
  fi
  unset ALSA_CONFIG_PATH
  sound_stop
}

for r in "${routes[@]}"; do route "$r"; done
