#!/usr/bin/env bash
# Runs ctest for a Windows build folder under Wine inside Xvfb.
#   bash tools/wine-ctest.sh BUILD_DIR [ctest args...]
# Wine's background services inherit ctest's pipes and make every test wait for them,
# so a persistent wineserver and wineboot (its services away from those pipes) are started
# first and ended after.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
source "$here/sound-server.sh"
build=$1; shift
if [ -z "${DISPLAY:-}" ] || [ -z "${PUSHER_IN_XVFB:-}" ]; then
  export PUSHER_IN_XVFB=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$build" "$@"
fi
start_sound_server
wineserver -p
# Waited for: a test that started while the services were still coming up would hand them
# ctest's pipes and hold its output open until the timeout.
wine wineboot </dev/null >/dev/null 2>&1
ctest --test-dir "$build" --output-on-failure --no-tests=error "$@"
status=$?
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
stop_sound_server
exit $status
