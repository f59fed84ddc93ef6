#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest's emulator for the
# Windows build. The exit code is the program's.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
# A test given a display lane by ctest (tools/wine-ctest.sh) runs in that lane's display,
# sound server and prefix.
lane=${CTEST_RESOURCE_GROUP_0_DISPLAY:-}
if [ -n "$lane" ] && [ -n "${PUSHER_LANES_DIR:-}" ]; then
  lane=${lane#id:}
  source "$PUSHER_LANES_DIR/${lane%%,*}.env" || exit 1
fi
# Wine takes its code page from LC_ALL (LANG alone gives 1252) and the character set of host
# file names from the glibc locale, which LOCPATH finds in the cache.
exec env LOCPATH="$PUSHER_LOCPATH" LC_ALL=ja_JP.UTF-8 wine "$@"
