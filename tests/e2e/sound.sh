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
