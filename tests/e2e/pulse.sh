# A private PulseAudio server with a null sink, for scripts that play through a real sound server
# that consumes in real time, and its monitor recorded by the server's own recorder. Started and
# recorded through sound.sh (sound_start pulse DIR BUILD):
#
#   pulse_start                   # server, ALSA routed to it ("default"), recorder device;
#                                 # TAMBIX_AUDIO=pulse (the native output)
#   pulse_recorder FILE.wav       # the sink's monitor by parecord (with PULSE_RECORD_TIMING=1,
#                                 # monitor_record through ALSA, and FILE.wav.timing: when it arrived)
#   pulse_play FILE.wav           # paplay
#
# PULSE_PLAY_LATENCY_MS, when set, is the latency paplay asks for (as the native output asks for its
# own); unset, paplay's own (two seconds), which no stall of the machine empties.
# Only the private configuration takes part: ALSA reads nothing but DIR/asound.conf (not the
# system's pulse hook, not ~/.asoundrc), the server listens on DIR/native only.

pulse_start() {
  mkdir -p "$SOUND_DIR/runtime" "$SOUND_DIR/home"
  chmod 700 "$SOUND_DIR/runtime"
  # norewinds: a monitor recording otherwise loses a second when a stream starts.
  cat >"$SOUND_DIR/server.pa" <<EOF
load-module module-null-sink sink_name=tambix format=float32le rate=48000 channels=1 norewinds=1
load-module module-native-protocol-unix socket=$SOUND_DIR/native auth-anonymous=1
set-default-sink tambix
EOF
  cat >"$SOUND_DIR/asound.conf" <<EOF
pcm.!default { type pulse }
ctl.!default { type pulse }
pcm.tambix_monitor { type pulse device "tambix.monitor" }
EOF
  export XDG_RUNTIME_DIR=$SOUND_DIR/runtime HOME=$SOUND_DIR/home PULSE_SERVER=unix:$SOUND_DIR/native
  export ALSA_CONFIG_PATH=$SOUND_DIR/asound.conf
  unset TAMBIX_AUDIO_DEVICE PULSE_SINK PULSE_SOURCE
  export TAMBIX_AUDIO=pulse
  # Real-time where allowed, as a desktop's server gets it through rtkit.
  sound_spawn /dev/null pulseaudio -n -F "$SOUND_DIR/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=yes --high-priority=yes --log-target="file:$SOUND_DIR/server.log"
  SOUND_SERVER_PID=${SOUND_PIDS[-1]}
  sound_wait "the server" pactl info
}

pulse_recorder() {  # FILE.wav
  (($# == 1)) || { echo "pulse: no recording of one client alone" >&2; return 1; }
  if [[ ${PULSE_RECORD_TIMING:-} == 1 ]]; then
    SOUND_RECORDER=("$SOUND_BUILD/monitor_record" tambix_monitor "$1" "$1.timing")
  else
    SOUND_RECORDER=(parecord -d tambix.monitor --rate=48000 --channels=1 --format=float32le --file-format=wav "$1")
  fi
}

pulse_play() {  # FILE.wav: the server's own player
  paplay ${PULSE_PLAY_LATENCY_MS:+--latency-msec=$PULSE_PLAY_LATENCY_MS} "$1"
}

pulse_control_padding() { :; }  # paplay plays the render whole as it is
