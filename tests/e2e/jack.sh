# A private JACK server (the dummy backend, consuming in real time) under a name of its own, its
# first playback port recorded exactly, each cycle at JACK's frame time (graph_record). Started and
# recorded through sound.sh (sound_start jack DIR BUILD [FRAMES]):
#
#   jack_start [FRAMES]           # jackd -d dummy -r 48000 -p FRAMES (default 256); TAMBIX_AUDIO=jack
#   jack_recorder FILE.wav [CLIENT]  # system:playback_1 (with CLIENT: once CLIENT has its port)
#   jack_play FILE.wav            # aplay through ALSA's jack PCM

jack_start() {  # [FRAMES]
  mkdir -p "$SOUND_DIR/home"
  mkdir -p "$SOUND_DIR/run" && chmod 700 "$SOUND_DIR/run"
  # A runtime folder of its own: no PipeWire daemon answers there.
  export HOME=$SOUND_DIR/home XDG_RUNTIME_DIR=$SOUND_DIR/run JACK_DEFAULT_SERVER=tambix-$$ TAMBIX_AUDIO=jack
  unset JACK_NO_START_SERVER
  sound_spawn "$SOUND_DIR/jackd.log" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "${1:-256}"
  SOUND_SERVER_PID=${SOUND_PIDS[-1]}
  # JACK's registry of servers (/dev/shm) has room for eight and keeps the entry of a server that
  # was killed outright until one of the same name starts again. Full, with no JACK server running
  # on the machine, all it holds is stale: jackd makes it anew. (Only then: a client still running
  # keeps the registry it mapped.)
  if jack_registry_full && ! pgrep -x 'jackd|jackdbus' >/dev/null; then
    rm -f /dev/shm/jack-shm-registry
    sound_spawn "$SOUND_DIR/jackd.log" jackd -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p "${1:-256}"
    SOUND_SERVER_PID=${SOUND_PIDS[-1]}
  fi
  sound_wait "the server" jack_lsp
}

# Whether the server just spawned ended at once for want of room in JACK's registry.
jack_registry_full() {
  local tries=0
  until jack_lsp >/dev/null 2>&1; do
    if ! kill -0 "$SOUND_SERVER_PID" 2>/dev/null; then
      grep -q "Too many servers already active" "$SOUND_DIR/jackd.log"
      return
    fi
    ((++tries > 100)) && return 1
    sleep 0.1
  done
  return 1
}

jack_recorder() {  # FILE.wav [CLIENT]
  # One JACK client opening at a time: the recorder waits for CLIENT's port.
  if (($# == 2)); then
    e2e_poll 10 sh -c "jack_lsp 2>/dev/null | grep -q '^$2:'" || { echo "jack: no $2 port" >&2; return 1; }
  fi
  SOUND_RECORDER=("$SOUND_BUILD/graph_record" jack system:playback_1 "$1")
}

# JACK has no player of its own that plays a file to the sample; aplay through ALSA's jack PCM does.
jack_play() {  # FILE.wav
  cat >"$SOUND_DIR/asound.conf" <<'CONF'
pcm.jackout { type jack playback_ports { 0 system:playback_1 } }
pcm.!default { type plug slave.pcm jackout }
CONF
  ALSA_CONFIG_PATH=$SOUND_DIR/asound.conf aplay -q "$1"
}

# The recorder follows a new connection to the port it records only after a moment: a second of
# silence first, so that the player's port is followed before the first step.
jack_control_padding() { echo 1 0; }
