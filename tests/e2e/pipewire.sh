# A private PipeWire (its own session bus, pipewire, wireplumber) with a null sink that consumes in
# real time, its monitor recorded exactly, each cycle at the graph's own position (graph_record: a
# cycle the recorder misses in a stall is silence in its place, not the rest of the file moved).
#
#   source tests/e2e/pipewire.sh
#   pipewire_start DIR BUILD [Q]  # bus, server, session manager; TAMBIX_AUDIO=pipewire; the graph
#                                 # held at quantum Q (up to 8192 frames) when given
#   pipewire_quantum N            # forces the graph's quantum (0 gives it back: to Q, or the graph's)
#   pipewire_record FILE.wav      # records the sink's monitor
#   pipewire_record_stop
#   pipewire_control              # a render played by pw-play, recorded exactly? (prints the report)
#   pipewire_stop                 # ends only what pipewire_start started
#
# Only the private configuration takes part: XDG_RUNTIME_DIR, XDG_CONFIG_HOME and HOME under DIR.

PIPEWIRE_DIR=""
PIPEWIRE_BUILD=""
PIPEWIRE_PIDS=()
PIPEWIRE_RECORDER_PID=""
PIPEWIRE_QUANTUM=0

pipewire_wait() {  # WHAT COMMAND...: until COMMAND succeeds (10 s at most)
  local what=$1 tries=0
  shift
  until "$@" >/dev/null 2>&1; do
    tries=$((tries + 1))
    if ((tries > 100)); then
      echo "pipewire: $what did not start; the logs:" >&2
      tail -n 20 "$PIPEWIRE_DIR"/*.log >&2 2>/dev/null
      return 1
    fi
    sleep 0.1
  done
}

pipewire_start() {  # DIR BUILD [QUANTUM]
  PIPEWIRE_DIR=$1
  PIPEWIRE_BUILD=$2
  PIPEWIRE_QUANTUM=${3:-0}
  mkdir -p "$PIPEWIRE_DIR/run" "$PIPEWIRE_DIR/home" "$PIPEWIRE_DIR/config/pipewire/pipewire.conf.d"
  chmod 700 "$PIPEWIRE_DIR/run"
  cat >"$PIPEWIRE_DIR/config/pipewire/pipewire.conf.d/10-nullsink.conf" <<'CONF'
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = nullsink media.class = Audio/Sink
             audio.rate = 48000 audio.channels = 1 audio.position = [ MONO ] object.linger = true
             monitor.channel-volumes = true } } ]
CONF
  if ((PIPEWIRE_QUANTUM > 2048)); then
    printf 'context.properties = { default.clock.max-quantum = %d }\n' "$PIPEWIRE_QUANTUM" \
      >"$PIPEWIRE_DIR/config/pipewire/pipewire.conf.d/20-quantum.conf"
  fi
  export XDG_RUNTIME_DIR=$PIPEWIRE_DIR/run XDG_CONFIG_HOME=$PIPEWIRE_DIR/config HOME=$PIPEWIRE_DIR/home
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$PIPEWIRE_DIR/run/bus TAMBIX_AUDIO=pipewire
  unset PIPEWIRE_REMOTE PIPEWIRE_LATENCY PIPEWIRE_DEBUG PULSE_SERVER JACK_DEFAULT_SERVER
  dbus-daemon --session --address="$DBUS_SESSION_BUS_ADDRESS" --nofork --nopidfile --syslog-only \
    >"$PIPEWIRE_DIR/dbus.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  pipewire_wait "the session bus" test -S "$PIPEWIRE_DIR/run/bus" || return 1
  pipewire >"$PIPEWIRE_DIR/pipewire.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  pipewire_wait "pipewire" test -S "$PIPEWIRE_DIR/run/pipewire-0" || return 1
  wireplumber >"$PIPEWIRE_DIR/wireplumber.log" 2>&1 &
  PIPEWIRE_PIDS+=($!)
  pipewire_wait "the null sink" sh -c 'wpctl inspect @DEFAULT_AUDIO_SINK@ | grep -q "node.name = \"nullsink\""' ||
    return 1
  ((PIPEWIRE_QUANTUM == 0)) || pipewire_quantum 0
}

pipewire_quantum() {  # N
  local quantum=$1
  ((quantum != 0)) || quantum=$PIPEWIRE_QUANTUM
  pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
}

pipewire_stop() {
  pipewire_record_stop
  local pid
  for ((i = ${#PIPEWIRE_PIDS[@]} - 1; i >= 0; i--)); do
    pid=${PIPEWIRE_PIDS[i]}
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  PIPEWIRE_PIDS=()
}

pipewire_record() {  # FILE.wav
  "$PIPEWIRE_BUILD/graph_record" pipewire nullsink "$1" 2>"$1.log" &
  PIPEWIRE_RECORDER_PID=$!
  sleep 1  # connected, and the first blocks in
}

pipewire_record_stop() {
  if [[ -n $PIPEWIRE_RECORDER_PID ]]; then
    sleep 0.5
    kill -INT "$PIPEWIRE_RECORDER_PID" 2>/dev/null
    wait "$PIPEWIRE_RECORDER_PID" 2>/dev/null
    PIPEWIRE_RECORDER_PID=""
  fi
}

pipewire_play() { pw-play "$1"; }  # FILE.wav: the server's own player

pipewire_control() {
  sound_control_render "$PIPEWIRE_DIR" || return 1
  pipewire_record "$PIPEWIRE_DIR/control-rec.wav"
  # A second of silence last: pw-play leaves as its last block is queued, and at a long quantum the
  # graph may not have played all of that block yet.
  sox "$PIPEWIRE_DIR/control.wav" "$PIPEWIRE_DIR/control-padded.wav" pad 0 1 || return 1
  pipewire_play "$PIPEWIRE_DIR/control-padded.wav" || return 1
  pipewire_record_stop
  sound_control_check "$PIPEWIRE_DIR/control-rec.wav" "$@"
}
