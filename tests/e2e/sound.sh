# The real sound servers the live tests and benchmarks play through, behind one set of names:
#
#   source tests/e2e/sound.sh
#   sound_start KIND DIR BUILD [ARG]   # KIND: pulse (the native output), pulse-alsa (the ALSA output
#                                      # through ALSA's pulse plugin), pipewire, jack
#                                      # (ARG: PipeWire's quantum or JACK's buffer, in frames)
#   sound_record FILE.wav / sound_record_stop
#   sound_control                      # the server's own player, recorded exactly? (prints the report)
#   sound_play FILE.wav                # the server's own player (aplay through ALSA's jack PCM for JACK)
#   sound_stall MS                     # stops the server for MS milliseconds, as a stall of the
#                                      # machine does
#   sound_stop                         # ends only what sound_start started
#
# Each server's own script (pulse.sh, pipewire.sh, jack.sh) says how it is started and recorded.

SOUND_LIB_DIR=$(dirname "${BASH_SOURCE[0]}")
source "$SOUND_LIB_DIR/pulse.sh"
source "$SOUND_LIB_DIR/pipewire.sh"
source "$SOUND_LIB_DIR/jack.sh"
SOUND_KIND=""
SOUND_BUILD=""

sound_start() {  # KIND DIR BUILD [ARG]
  SOUND_KIND=$1
  SOUND_BUILD=$3
  case $1 in
    pulse) pulse_start "$2" "$3" ;;
    pulse-alsa) SOUND_KIND=pulse; pulse_start "$2" "$3" && export TAMBIX_AUDIO=alsa ;;
    pipewire) pipewire_start "$2" "$3" "${4:-0}" ;;
    jack) jack_start "$2" "$3" "${4:-256}" ;;
    *) echo "sound: no server kind $1" >&2; return 1 ;;
  esac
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

sound_record() { "${SOUND_KIND}_record" "$@"; }
sound_record_stop() { [[ -z $SOUND_KIND ]] || "${SOUND_KIND}_record_stop"; }
sound_control() { "${SOUND_KIND}_control" "$@"; }  # [recording_check options]
sound_play() { "${SOUND_KIND}_play" "$@"; }        # FILE.wav, by the server's own player
sound_stop() { [[ -z $SOUND_KIND ]] || "${SOUND_KIND}_stop"; }

sound_stall() {  # MS
  local pid
  case $SOUND_KIND in
    pulse) pid=$PULSE_PID ;;
    pipewire) pid=${PIPEWIRE_PIDS[1]} ;;  # the bus, the server, the session manager
    jack) pid=$JACK_PID ;;
  esac
  [[ -n $pid ]] || return 1
  kill -STOP "$pid" || return 1
  sleep "$(awk -v ms="$1" 'BEGIN { print ms / 1000 }')"
  kill -CONT "$pid"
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
