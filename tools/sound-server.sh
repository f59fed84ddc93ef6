# A sound server for one test run: a PulseAudio null sink whose play cursor runs in real
# time (the ALSA null device plays several times too fast). Sourced, not run:
#   start_sound_server   exports PULSE_SERVER for the programs started after it
#   stop_sound_server    ends it and removes its folder
# Each run gets its own folder and socket, so runs side by side never meet.
start_sound_server() {
  if ! command -v pulseaudio >/dev/null; then
    echo "sound server: pulseaudio is missing (bash tools/setup.sh installs it)" >&2
    return 0
  fi
  PUSHER_SOUND_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pusher-sound.XXXXXX")
  # Its own home and runtime folder: no cookie, no session bus, no other server is touched.
  HOME="$PUSHER_SOUND_DIR" XDG_RUNTIME_DIR="$PUSHER_SOUND_DIR" PULSE_RUNTIME_PATH="$PUSHER_SOUND_DIR/pulse" \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --disable-shm=yes \
      -L "module-null-sink rate=44100" \
      -L "module-native-protocol-unix auth-anonymous=1 socket=$PUSHER_SOUND_DIR/native" \
      </dev/null >"$PUSHER_SOUND_DIR/log" 2>&1 &
  PUSHER_SOUND_PID=$!
  for _ in $(seq 50); do
    [ -S "$PUSHER_SOUND_DIR/native" ] && break
    sleep 0.1
  done
  if [ ! -S "$PUSHER_SOUND_DIR/native" ]; then
    echo "sound server: did not start:" >&2
    cat "$PUSHER_SOUND_DIR/log" >&2
    stop_sound_server
    return 0
  fi
  export PULSE_SERVER="unix:$PUSHER_SOUND_DIR/native"
}

stop_sound_server() {
  if [ -n "${PUSHER_SOUND_PID:-}" ]; then
    kill "$PUSHER_SOUND_PID" 2>/dev/null
    wait "$PUSHER_SOUND_PID" 2>/dev/null
  fi
  [ -n "${PUSHER_SOUND_DIR:-}" ] && rm -rf "$PUSHER_SOUND_DIR"
  unset PULSE_SERVER PUSHER_SOUND_PID PUSHER_SOUND_DIR
}
