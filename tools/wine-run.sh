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
launcher=$(dirname "${1:-.}")/exit_code_launcher.exe
if [ ! -f "$launcher" ] || [[ ${1:-} != /*.exe ]]; then
  exec env LOCPATH="$PUSHER_LOCPATH" LC_ALL=ja_JP.UTF-8 wine "$@"
fi
# The host side of a program can take longer to go than the 1 s wineserver allows after the
# program has ended (a loaded machine; a 32-bit program under the emulator) and is then
# killed (status 137) although the program ended well, or aborts in the host's exit-time
# library teardown (status 134: glibc's ld.so asserts when a Wine thread loads a library
# while the process exits, seen under load): the launcher reports the exit code Windows
# recorded once the program had ended, which is then the program's status.
report=$(mktemp "${TMPDIR:-/tmp}/pusher-exit.XXXXXX")
program="Z:${1//\//\\}"
shift
env LOCPATH="$PUSHER_LOCPATH" LC_ALL=ja_JP.UTF-8 PUSHER_EXIT_CODE_FILE="Z:${report//\//\\}" \
  wine "$launcher" "$program" "$@"
status=$?
code=$(cat "$report" 2>/dev/null)
rm -f "$report"
if { [ "$status" = 137 ] || [ "$status" = 134 ]; } && [[ $code =~ ^[0-9]+$ ]]; then
  echo "wine-run: the program's host side ended by signal $((status - 128)) on its way out; its exit code was $code" >&2
  status=$(( code == 0 ? 0 : (code & 255 ? code & 255 : 1) ))
fi
exit "$status"
