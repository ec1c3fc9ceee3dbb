# A private JACK server (the dummy backend, consuming in real time) under a name of its own, its
# first playback port recorded exactly, each cycle at JACK's frame time (graph_record).
#
#   source tests/e2e/jack.sh
#   jack_start DIR BUILD [FRAMES] # jackd -d dummy -r 48000 -p FRAMES (default 256); TAMBIX_AUDIO=jack
#   jack_record FILE.wav          # records system:playback_1
#   jack_record_stop
#   jack_control                  # a render played by aplay through ALSA's jack PCM, recorded exactly?
#   jack_stop                     # ends only what jack_start started

JACK_DIR=""
JACK_BUILD=""
JACK_PID=""
JACK_RECORDER_PID=""

jack_start() {  # DIR BUILD [FRAMES]
  JACK_DIR=$1
  JACK_BUILD=$2
  mkdir -p "$JACK_DIR/home"
  mkdir -p "$JACK_DIR/run" && chmod 700 "$JACK_DIR/run"
  # A runtime folder of its own: no PipeWire daemon answers there.
  export HOME=$JACK_DIR/home XDG_RUNTIME_DIR=$JACK_DIR/run JACK_DEFAULT_SERVER=tambix-$$ TAMBIX_AUDIO=jack
  unset JACK_NO_START_SERVER
  jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "${3:-256}" >"$JACK_DIR/jackd.log" 2>&1 &
  JACK_PID=$!
  local tries=0
  until jack_lsp >/dev/null 2>&1; do
    tries=$((tries + 1))
    if ((tries > 100)) || ! kill -0 "$JACK_PID" 2>/dev/null; then
      echo "jack: the server did not start; its log:" >&2
      cat "$JACK_DIR/jackd.log" >&2
      return 1
    fi
    sleep 0.1
  done
}

jack_stop() {
  jack_record_stop
  if [[ -n $JACK_PID ]]; then
    kill "$JACK_PID" 2>/dev/null
    wait "$JACK_PID" 2>/dev/null
    JACK_PID=""
  fi
}

jack_record() {  # FILE.wav
  "$JACK_BUILD/graph_record" jack system:playback_1 "$1" 2>"$1.log" &
  JACK_RECORDER_PID=$!
  sleep 1
}

jack_record_stop() {
  if [[ -n $JACK_RECORDER_PID ]]; then
    sleep 0.5
    kill -INT "$JACK_RECORDER_PID" 2>/dev/null
    wait "$JACK_RECORDER_PID" 2>/dev/null
    JACK_RECORDER_PID=""
  fi
}

# JACK has no player of its own that plays a file to the sample; aplay through ALSA's jack PCM does.
jack_play() {  # FILE.wav
  cat >"$JACK_DIR/asound.conf" <<'CONF'
pcm.jackout { type jack playback_ports { 0 system:playback_1 } }
pcm.!default { type plug slave.pcm jackout }
CONF
  ALSA_CONFIG_PATH=$JACK_DIR/asound.conf aplay -q "$1"
}

jack_control() {
  sound_control_render "$JACK_DIR" || return 1
  jack_record "$JACK_DIR/control-rec.wav"
  # The recorder follows a new connection to the port it records only after a moment: a second of
  # silence first, so that the player's port is followed before the first step.
  sox "$JACK_DIR/control.wav" "$JACK_DIR/control-padded.wav" pad 1 0 || return 1
  jack_play "$JACK_DIR/control-padded.wav" || return 1
  jack_record_stop
  sound_control_check "$JACK_DIR/control-rec.wav" "$@"
}
