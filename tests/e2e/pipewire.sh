# A private PipeWire (its own session bus, pipewire, wireplumber) with a null sink that consumes in
# real time, its monitor recorded exactly, each cycle at the graph's own position (graph_record: a
# cycle the recorder misses in a stall is silence in its place, not the rest of the file moved).
# Started and recorded through sound.sh (sound_start pipewire DIR BUILD [Q]):
#
#   pipewire_start [Q]            # bus, server, session manager; TAMBIX_AUDIO=pipewire; the graph
#                                 # held at quantum Q (up to 8192 frames) when given
#   pipewire_quantum N            # forces the graph's quantum (0 gives it back: to Q, or the graph's)
#   pipewire_recorder FILE.wav [NODE]  # the sink's monitor, or the playback stream NODE alone
#   pipewire_play FILE.wav        # pw-play
#
# Only the private configuration takes part: XDG_RUNTIME_DIR, XDG_CONFIG_HOME and HOME under DIR.

PIPEWIRE_QUANTUM=0

pipewire_start() {  # [QUANTUM]
  PIPEWIRE_QUANTUM=${1:-0}
  mkdir -p "$SOUND_DIR/run" "$SOUND_DIR/home" "$SOUND_DIR/config/pipewire/pipewire.conf.d"
  chmod 700 "$SOUND_DIR/run"
  cat >"$SOUND_DIR/config/pipewire/pipewire.conf.d/10-nullsink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = nullsink media.class = Audio/Sink
             audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ] object.linger = true
             monitor.channel-volumes = true } } ]
CONF
  if ((PIPEWIRE_QUANTUM > 2048)); then
    printf 'context.properties = { default.clock.max-quantum = %d }\n' "$PIPEWIRE_QUANTUM" \
      >"$SOUND_DIR/config/pipewire/pipewire.conf.d/20-quantum.conf"
  fi
  export XDG_RUNTIME_DIR=$SOUND_DIR/run XDG_CONFIG_HOME=$SOUND_DIR/config HOME=$SOUND_DIR/home
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$SOUND_DIR/run/bus TAMBIX_AUDIO=pipewire
  unset PIPEWIRE_REMOTE PIPEWIRE_LATENCY PIPEWIRE_DEBUG PULSE_SERVER JACK_DEFAULT_SERVER
  sound_spawn "$SOUND_DIR/dbus.log" dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile \
    --syslog-only
  sound_wait "the session bus" test -S "$SOUND_DIR/run/bus" || return 1
  sound_spawn "$SOUND_DIR/pipewire.log" pipewire
  SOUND_SERVER_PID=${SOUND_PIDS[-1]}
  sound_wait "pipewire" test -S "$SOUND_DIR/run/pipewire-0" || return 1
  # The session manager links the streams (and ends without a bus).
  sound_spawn "$SOUND_DIR/wireplumber.log" wireplumber
  sound_wait "the null sink" sh -c 'wpctl inspect @DEFAULT_AUDIO_SINK@ | grep -q "node.name = \"nullsink\""' ||
    return 1
  ((PIPEWIRE_QUANTUM == 0)) || pipewire_quantum 0
}

pipewire_quantum() {  # N
  local quantum=$1
  ((quantum != 0)) || quantum=$PIPEWIRE_QUANTUM
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
}

pipewire_recorder() {  # FILE.wav [NODE]
  if (($# == 1)); then
    SOUND_RECORDER=("$SOUND_BUILD/graph_record" pipewire nullsink "$1")
    return
  fi
  # The stream from its own output, linked beside its link to the sink: it must be in the graph first.
  e2e_poll 10 sh -c "pw-link -o | grep -q '^$2:'" || { echo "pipewire: no $2 node" >&2; return 1; }
  SOUND_RECORDER=("$SOUND_BUILD/graph_record" pipewire-stream "$2" "$1")
}

pipewire_play() { pw-play "$1"; }  # FILE.wav: the server's own player

# A second of silence last: pw-play leaves as its last block is queued, and at a long quantum the
# graph may not have played all of that block yet.
pipewire_control_padding() { echo 0 1; }
