# The real sound servers the live tests and benchmarks play through, behind one set of names:
#
#   source tests/e2e/sound.sh
#   sound_start KIND DIR BUILD [ARG]   # KIND: pulse (the native output), pulse-alsa (the ALSA output
#                                      # through ALSA's pulse plugin), pipewire, jack
#                                      # (ARG: PipeWire's quantum or JACK's buffer, in frames)
#   sound_record FILE.wav [CLIENT]     # what the server plays, or CLIENT's stream alone (PipeWire,
#   sound_record_stop                  # JACK), recorded by the server's recorder (its stderr in
#                                      # FILE.wav.log)
#   sound_control                      # the server's own player, recorded exactly? (prints the report)
#   sound_play FILE.wav                # the server's own player (aplay through ALSA's jack PCM for JACK)
#   sound_stall MS                     # stops the server for MS milliseconds, as a stall of the
#                                      # machine does
#   sound_stop                         # ends only what sound_start started
#
# For the end-to-end tests: sound_test_start KIND BUILD (the server at the tests' block, ended with
# the script), sound_test_control (the chain checked first) and sound_test_check (a recording
# checked whole).
#
# Each server's own script (pulse.sh, pipewire.sh, jack.sh) says how it is started (KIND_start),
# recorded (KIND_recorder) and played (KIND_play), and what its control needs around the render
# (KIND_control_padding).

SOUND_LIB_DIR=$(dirname "${BASH_SOURCE[0]}")
source "$SOUND_LIB_DIR/pulse.sh"
source "$SOUND_LIB_DIR/pipewire.sh"
source "$SOUND_LIB_DIR/jack.sh"
SOUND_KIND=""
SOUND_DIR=""
SOUND_BUILD=""
SOUND_PIDS=()         # the server's processes, in the order they started
SOUND_SERVER_PID=""   # the one that plays (sound_stall stops it)
SOUND_RECORDER=()     # the recorder's command, as KIND_recorder gives it
SOUND_RECORDER_PID=""

sound_start() {  # KIND DIR BUILD [ARG]
  SOUND_KIND=$1
  SOUND_DIR=$2
  SOUND_BUILD=$3
  mkdir -p "$SOUND_DIR"
  case $1 in
    pulse) pulse_start ;;
    pulse-alsa) SOUND_KIND=pulse; pulse_start && export TAMBIX_AUDIO=alsa ;;
    pipewire) pipewire_start "${4:-0}" ;;
    jack) jack_start "${4:-256}" ;;
    *) echo "sound: no server kind $1" >&2; return 1 ;;
  esac
}

# sound_spawn LOG COMMAND...: one of the server's processes, in the background, its output in LOG.
sound_spawn() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  SOUND_PIDS+=($!)
}

# sound_wait WHAT COMMAND...: until COMMAND succeeds, for 10 s at most and while the process last
# spawned runs; else the server's logs, and false.
sound_wait() {
  local what=$1 pid=${SOUND_PIDS[-1]} tries=0
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if ((tries > 100)) || ! kill -0 "$pid" 2>/dev/null; then
      echo "$SOUND_KIND: $what did not start; the logs:" >&2
      tail -n 20 "$SOUND_DIR"/*.log >&2 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
}

sound_stop() {
  sound_record_stop
  local i
  for ((i = ${#SOUND_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${SOUND_PIDS[i]}" 2>/dev/null
    wait "${SOUND_PIDS[i]}" 2>/dev/null
  done
  SOUND_PIDS=()
  SOUND_SERVER_PID=""
}

sound_record() {  # FILE.wav [CLIENT]
  SOUND_RECORDER=()
  "${SOUND_KIND}_recorder" "$@" || return 1
  "${SOUND_RECORDER[@]}" 2>"$1.log" &
  SOUND_RECORDER_PID=$!
  sleep 1  # connected, and the first blocks in while the server settles
}

sound_record_stop() {
  [[ -n $SOUND_RECORDER_PID ]] || return 0
  sleep 0.5  # the last blocks in
  kill -INT "$SOUND_RECORDER_PID" 2>/dev/null
  wait "$SOUND_RECORDER_PID" 2>/dev/null
  SOUND_RECORDER_PID=""
}

sound_play() { "${SOUND_KIND}_play" "$@"; }  # FILE.wav, by the server's own player

# The chain itself, before anything of ours plays live: a pattern rendered by tambix-render and
# played by the server's own player must be found exactly, every step in place to the sample.
# Prints the report.
sound_control() {  # [recording_check options]
  sound_control_render "$SOUND_DIR" || return 1
  local played=$SOUND_DIR/control.wav padding
  read -ra padding <<<"$("${SOUND_KIND}_control_padding")"  # seconds of silence before and after
  if ((${#padding[@]})); then
    sox "$played" "$SOUND_DIR/control-padded.wav" pad "${padding[@]}" || return 1
    played=$SOUND_DIR/control-padded.wav
  fi
  sound_record "$SOUND_DIR/control-rec.wav"
  sound_play "$played" || return 1
  sound_record_stop
  sound_control_check "$SOUND_DIR/control-rec.wav" "$@"
}

sound_stall() {  # MS
  [[ -n $SOUND_SERVER_PID ]] || return 1
  kill -STOP "$SOUND_SERVER_PID" || return 1
  sleep "$(awk -v ms="$1" 'BEGIN { print ms / 1000 }')"
  kill -CONT "$SOUND_SERVER_PID"
}

# sound_test_start KIND BUILD: the server for an end-to-end test, at the tests' block, ended when
# the script exits; the test fails when it does not start.
sound_test_start() {
  trap 'sound_stop; e2e_cleanup' EXIT
  sound_start "$1" "$E2E_TMP/sound" "$2" "$(sound_test_block "$1")" || e2e_fail "no $1 server"
}

# The chain first: the server's own player, recorded whole (with --late ok: on a quiet machine its
# onsets fall on whole samples, within 0.021 ms of the grid; that figure is the benchmark's). A
# machine that stalls can break the server's own player too: the chain is faulty only when three
# tries in a row break.
sound_test_control() {
  local try
  for try in 1 2 3; do
    sound_control --late ok >"$E2E_TMP/control" && break
    ((try < 3)) || { cat "$E2E_TMP/control"; e2e_fail "the control recording is not whole, three times"; }
  done
  echo "ok: a render played by the $SOUND_KIND server's own player is recorded whole" \
    "(onsets within $(awk '$1 == "onset_error_ms_max" { print $2 }' "$E2E_TMP/control") ms)"
}

# sound_test_check RECORDING WHAT [recording_check options]: every step heard whole, or the test
# fails; prints the report, kept in RECORDING.report.
sound_test_check() {
  local recording=$1 what=$2
  shift 2
  "$SOUND_BUILD/recording_check" "$recording" "$@" >"$recording.report" ||
    { cat "$recording.report"; e2e_fail "$what: not every step heard whole"; }
  cat "$recording.report"
}

# The block the end-to-end tests run a graph server at: long enough that no stall of this machine
# breaks a cycle (the figures at the servers' own blocks belong to the benchmarks). 8192 frames
# (170 ms) for PipeWire and JACK: at 1024, under load, a stall of one core now and then made the
# graph skip a cycle of its recorder or of the server's own player as of Tambix.
sound_test_block() {  # KIND
  case $1 in
    pipewire | jack) echo 8192 ;;
  esac
}

# The control's pattern, CYCLES times (4 unless told; a cycle is the nine voices 2 to 10 at tempo
# 34), rendered by tambix-render into DIR/control.wav (its data in DIR/control.dat).
sound_control_render() {  # DIR [CYCLES]
  local data=$1/control.dat
  {
    dat_pattern_block "$(dat_pad20 Control)" 9 34 2 3 4 5 6 7 8 9 10
    for _ in $(seq 47); do dat_pattern_block "" 32 34 1; done
    for _ in $(seq 48); do dat_song_block "" Off 34; done
  } >"$data"
  "$SOUND_BUILD/tambix-render" --data "$data" --pattern 1 --cycles "${2:-4}" -o "$1/control.wav" >/dev/null
}

# Every step of the control found in the recording, in place to the sample.
sound_control_check() {  # RECORDING [recording_check options]
  "$SOUND_BUILD/recording_check" "$1" --steps "2 3 4 5 6 7 8 9 10" --tempo 34 "${@:2}"
}

# How far the steps moved at each change of the graph's block: from recording_check's --errors
# (time, error, onset frame) and graph_record's log of the blocks ("cycles of N frames from frame
# F"), the median error of the steps after each change against that of the three seconds before
# it, and the step furthest from those until the next change. Prints a line per change, then
# LABEL_moved_max_ms and LABEL_worst_max_ms.
sound_moves() {  # ERRORS RECORDER_LOG LABEL
  awk -v label="$3" -v rate=48000 '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    function abs(x) { return x < 0 ? -x : x }
    FNR == NR { at[++steps] = $3; err[steps] = $2; next }
    /cycles of/ { size[++changes] = $4; from[changes] = $8 }
    END {
      for (c = 2; c <= changes; c++) {
        n = 0; m = 0; worst = 0
        for (i = 1; i <= steps; i++) if (at[i] < from[c] && at[i] >= from[c] - 3 * rate) b[++n] = err[i]
        if (n == 0) continue
        base = median(b, n)
        until = c < changes ? from[c + 1] : 1e18
        for (i = 1; i <= steps; i++) if (at[i] >= from[c] && at[i] < until) {
          a[++m] = err[i]
          if (abs(err[i] - base) > abs(worst)) worst = err[i] - base
        }
        if (m == 0) continue
        shift = median(a, m) - base
        printf "%s: %d to %d frames at %.1f s: moved %+.3f ms, worst %+.3f ms\n", label, size[c - 1], size[c], from[c] / rate, shift, worst
        if (abs(worst) > worst_all) worst_all = abs(worst)
        if (abs(shift) > moved_all) moved_all = abs(shift)
      }
      printf "%s_moved_max_ms %.3f\n%s_worst_max_ms %.3f\n", label, moved_all, label, worst_all
    }' "$1" "$2"
}
