# A private PulseAudio server with a null sink, for scripts that play through a real sound server
# that consumes in real time, and its monitor recorded by the server's own recorder.
#
#   source tests/e2e/pulse.sh
#   pulse_start DIR BUILD         # server, ALSA routed to it ("default"), recorder device;
#                                 # TAMBIX_AUDIO=pulse (the native output)
#   pulse_record FILE.wav         # records the sink's monitor with parecord (with PULSE_RECORD_TIMING=1,
#                                 # monitor_record through ALSA, and FILE.wav.timing: when it arrived)
#   ... play ...
#   pulse_record_stop
#   pulse_control                 # a render of the program's voices played by paplay, recorded exactly?
#   pulse_stop                    # ends only what pulse_start started
#
# PULSE_PLAY_LATENCY_MS, when set, is the latency paplay asks for (as the native output asks for its
# own); unset, paplay's own (two seconds), which no stall of the machine empties.
# Only the private configuration takes part: ALSA reads nothing but DIR/asound.conf (not the
# system's pulse hook, not ~/.asoundrc), the server listens on DIR/native only.

PULSE_DIR=""
PULSE_PID=""
PULSE_RECORDER_PID=""
PULSE_BUILD=""

pulse_start() {  # DIR BUILD
  PULSE_DIR=$1
  PULSE_BUILD=$2
  mkdir -p "$PULSE_DIR/runtime" "$PULSE_DIR/home"
  chmod 700 "$PULSE_DIR/runtime"
  # norewinds: a monitor recording otherwise loses a second when a stream starts.
  cat >"$PULSE_DIR/server.pa" <<EOF
load-module module-null-sink sink_name=tambix format=float32le rate=48000 channels=1 norewinds=1
load-module module-native-protocol-unix socket=$PULSE_DIR/native auth-anonymous=1
set-default-sink tambix
EOF
  cat >"$PULSE_DIR/asound.conf" <<EOF
pcm.!default { type pulse }
ctl.!default { type pulse }
pcm.tambix_monitor { type pulse device "tambix.monitor" }
EOF
  export XDG_RUNTIME_DIR=$PULSE_DIR/runtime HOME=$PULSE_DIR/home PULSE_SERVER=unix:$PULSE_DIR/native
  export ALSA_CONFIG_PATH=$PULSE_DIR/asound.conf
  unset TAMBIX_AUDIO_DEVICE PULSE_SINK PULSE_SOURCE
  export TAMBIX_AUDIO=pulse
  # Real-time where allowed, as a desktop's server gets it through rtkit.
  pulseaudio -n -F "$PULSE_DIR/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --realtime=yes --high-priority=yes --log-target="file:$PULSE_DIR/server.log" >/dev/null 2>&1 &
  PULSE_PID=$!
  local tries=0
  until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if ((tries > 100)) || ! kill -0 "$PULSE_PID" 2>/dev/null; then
      echo "pulse: the server did not start; its log:" >&2
      cat "$PULSE_DIR/server.log" >&2 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
}

pulse_stop() {
  pulse_record_stop
  if [[ -n $PULSE_PID ]]; then
    kill "$PULSE_PID" 2>/dev/null
    wait "$PULSE_PID" 2>/dev/null
    PULSE_PID=""
  fi
}

pulse_record() {  # FILE.wav
  if [[ ${PULSE_RECORD_TIMING:-} == 1 ]]; then
    "$PULSE_BUILD/monitor_record" tambix_monitor "$1" "$1.timing" &
  else
    parecord -d tambix.monitor --rate=48000 --channels=1 --format=float32le --file-format=wav "$1" &
  fi
  PULSE_RECORDER_PID=$!
  sleep 1  # the monitor's first blocks arrive while the server settles
}

pulse_record_stop() {
  if [[ -n $PULSE_RECORDER_PID ]]; then
    sleep 0.5
    kill -INT "$PULSE_RECORDER_PID" 2>/dev/null
    wait "$PULSE_RECORDER_PID" 2>/dev/null
    PULSE_RECORDER_PID=""
  fi
}

pulse_play() {  # FILE.wav: the server's own player
  paplay ${PULSE_PLAY_LATENCY_MS:+--latency-msec=$PULSE_PLAY_LATENCY_MS} "$1"
}

# The chain itself, before anything of ours plays live: a pattern rendered by tambix-render and
# played with paplay must be found exactly, every step in place to the sample. Prints the report.
pulse_control() {
  sound_control_render "$PULSE_DIR" || return 1
  pulse_record "$PULSE_DIR/control-rec.wav"
  pulse_play "$PULSE_DIR/control.wav" || return 1
  pulse_record_stop
  sound_control_check "$PULSE_DIR/control-rec.wav" "$@"
}
