#!/usr/bin/env bash
# Runs ctest for a Windows build folder under Wine inside Xvfb.
#   bash tools/wine-ctest.sh BUILD_DIR [ctest args...]
# Tests that own a display, the focus and the keyboard ask ctest for a "display" lane. Each
# lane is a display of its own (Xvfb), a sound server, a copy of the Wine prefix and its own
# wineserver, and holds one such test at a time: with -j N, about N/2 of them run side by
# side (PUSHER_DISPLAY_LANES sets the number) and never see each other's windows, focus or
# keys. The other tests run in the main prefix and display beside them.
# Wine's background services inherit ctest's pipes and make every test wait for them,
# so a persistent wineserver and wineboot (its services away from those pipes) are started
# first in every prefix and ended after.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1; shift
# An i686 build runs under the 32-bit Wine (tools/wine32-setup.sh) in a prefix of its own.
if grep -q '^CMAKE_TOOLCHAIN_FILE:.*i686' "$build/CMakeCache.txt" 2>/dev/null; then
  export PUSHER_WINE_ARCH=32
fi
export PUSHER_WINE_TEST_RUN=1  # the test runs' Wine settings (tools/env.sh)
source "$here/env.sh"
# Under the emulator every i686 test gets four times its time limit (CMakeLists.txt).
if [ "${PUSHER_WINE_ARCH:-64}" = 32 ] && [ "$(cat "$PUSHER_CACHE/wine32/road" 2>/dev/null)" = emulator ]; then
  export PUSHER_I686_EMULATED=1
else
  unset PUSHER_I686_EMULATED
fi
source "$here/sound-server.sh"
if [ -z "${DISPLAY:-}" ] || [ -z "${PUSHER_IN_XVFB:-}" ]; then
  export PUSHER_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$build" "$@"
fi

jobs=1
for ((i = 1; i <= $#; ++i)); do
  case ${!i} in
    -j|--parallel) j=$((i + 1)); jobs=${!j:-1} ;;
    -j*) jobs=${!i#-j} ;;
    --parallel=*) jobs=${!i#--parallel=} ;;
  esac
done
[[ $jobs =~ ^[0-9]+$ ]] && [ "$jobs" -ge 1 ] || jobs=$(nproc)
lanes=${PUSHER_DISPLAY_LANES:-$(( jobs / 2 ))}
[ "$lanes" -ge 1 ] || lanes=1

# The lanes' copies live beside the prefix and are made again when the prefix was.
lane_prefix() { echo "$WINEPREFIX-lane$1"; }
for ((n = 1; n <= lanes; ++n)); do
  copy=$(lane_prefix "$n")
  if [ ! -f "$copy/.pusher-lane-copy" ] || [ "$WINEPREFIX/.pusher-ready-v2" -nt "$copy/.pusher-lane-copy" ]; then
    rm -rf "$copy"
    cp -a --reflink=auto "$WINEPREFIX" "$copy" || { echo "wine-ctest: cannot copy the prefix to $copy" >&2; exit 1; }
    touch "$copy/.pusher-lane-copy"
  fi
done

export PUSHER_LANES_DIR
PUSHER_LANES_DIR=$(mktemp -d "${TMPDIR:-/tmp}/pusher-lanes.XXXXXX")
xvfb_pids=()
sound_pids=()
sound_dirs=()
cleanup() {
  for ((n = 1; n <= lanes; ++n)); do
    [ -f "$PUSHER_LANES_DIR/lane$n.env" ] && WINEPREFIX=$(lane_prefix "$n") wineserver -k 2>/dev/null
  done
  wineserver -k 2>/dev/null
  for ((n = 1; n <= lanes; ++n)); do
    [ -f "$PUSHER_LANES_DIR/lane$n.env" ] && WINEPREFIX=$(lane_prefix "$n") wineserver -w 2>/dev/null
  done
  wineserver -w 2>/dev/null
  PUSHER_SOUND_PID=${main_sound_pid:-} PUSHER_SOUND_DIR=${main_sound_dir:-} stop_sound_server
  for i in "${!sound_pids[@]}"; do
    PUSHER_SOUND_PID=${sound_pids[$i]} PUSHER_SOUND_DIR=${sound_dirs[$i]} stop_sound_server
  done
  for pid in "${xvfb_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$PUSHER_LANES_DIR"
}
trap cleanup EXIT

# Starts lane N: its display, sound server and wineserver; writes the settings its tests take.
start_lane() {
  local n=$1 number="" pid
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$PUSHER_LANES_DIR/display$n" >/dev/null 2>&1 &
  pid=$!
  xvfb_pids+=("$pid")
  for _ in $(seq 100); do
    number=$(cat "$PUSHER_LANES_DIR/display$n" 2>/dev/null)
    [ -n "$number" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$number" ] || { echo "wine-ctest: the display of lane $n did not start" >&2; return 1; }
  start_sound_server
  sound_pids+=("${PUSHER_SOUND_PID:-}")
  sound_dirs+=("${PUSHER_SOUND_DIR:-}")
  {
    echo "export DISPLAY=:$number"
    # Both: the scripts a test starts (the play command) take the prefix from PUSHER_WINEPREFIX.
    echo "export WINEPREFIX=$(printf %q "$(lane_prefix "$n")") PUSHER_WINEPREFIX=$(printf %q "$(lane_prefix "$n")")"
    [ -n "${PULSE_SERVER:-}" ] && echo "export PULSE_SERVER=$(printf %q "$PULSE_SERVER")"
  } > "$PUSHER_LANES_DIR/lane$n.env"
  unset PULSE_SERVER PUSHER_SOUND_PID PUSHER_SOUND_DIR
  ( source "$PUSHER_LANES_DIR/lane$n.env"
    wineserver -p
    wine wineboot </dev/null >/dev/null 2>&1 ) &
}

status=0
boots=()
for ((n = 1; n <= lanes; ++n)); do
  start_lane "$n" || status=1
  boots+=($!)
done
start_sound_server
main_sound_pid=${PUSHER_SOUND_PID:-}
main_sound_dir=${PUSHER_SOUND_DIR:-}
wineserver -p
# Waited for: a test that started while the services were still coming up would hand them
# ctest's pipes and hold its output open until the timeout.
wine wineboot </dev/null >/dev/null 2>&1
for pid in "${boots[@]}"; do wait "$pid"; done
[ $status = 0 ] || exit 1

{
  echo '{ "version": { "major": 1, "minor": 0 }, "local": [ { "display": ['
  for ((n = 1; n <= lanes; ++n)); do
    echo "  { \"id\": \"lane$n\", \"slots\": 1 }$([ $n -lt "$lanes" ] && echo ,)"
  done
  echo '] } ] }'
} > "$PUSHER_LANES_DIR/resources.json"
ctest --test-dir "$build" --output-on-failure --no-tests=error \
  --resource-spec-file "$PUSHER_LANES_DIR/resources.json" "$@"
status=$?
exit $status
