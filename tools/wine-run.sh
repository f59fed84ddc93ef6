#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest's emulator for the
# Windows build. The exit code is the program's.
#   bash tools/wine-run.sh PROGRAM.exe [ARGS...]
# PUSHER_EXPECT_END_MARKER=1 (the Windows tests' ctest settings, the Wine checks): the program
# promises to write an end marker once its run is through (tests/support/doctest_main.cpp
# writes it after the test runner's summary), and ends well only with it. Wine records exit
# code 0 for a process whose host side vanished, so without the marker a test killed partway
# (the out-of-memory killer, any outside kill) would pass.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
# A test given a display lane by ctest (tools/wine-ctest.sh) runs in that lane's display,
# sound server and prefix.
lane=${CTEST_RESOURCE_GROUP_0_DISPLAY:-}
if [ -n "$lane" ] && [ -n "${PUSHER_LANES_DIR:-}" ]; then
  lane=${lane#id:}
  source "$PUSHER_LANES_DIR/${lane%%,*}.env" || exit 1
fi
expect_marker=${PUSHER_EXPECT_END_MARKER:-}
unset PUSHER_EXPECT_END_MARKER  # for this program only, not for what it starts
# Wine takes its code page from LC_ALL (LANG alone gives 1252) and the character set of host
# file names from the glibc locale, which LOCPATH finds in the cache.
wine_env=(env LOCPATH="$PUSHER_LOCPATH" LC_ALL=ja_JP.UTF-8)
if [ -z "${1:-}" ] || [[ $1 != *.[eE][xX][eE] ]] || [ ! -f "$1" ]; then
  [ -z "$expect_marker" ] || { echo "wine-run: an end marker is expected of ${1:-nothing}, which is no program file" >&2; exit 2; }
  exec "${wine_env[@]}" wine "$@"
fi

# The host side of a program can take longer to go than the 1 s wineserver allows after the
# program has ended (a loaded machine; a 32-bit program under the emulator) and is then
# killed (status 137) although the program ended well, or aborts in the host's exit-time
# library teardown (status 134: glibc's ld.so asserts when a Wine thread loads a library
# while the process exits, seen under load). The program therefore runs under a launcher
# (tools/exit_code_launcher.c) that reports the exit code Windows recorded once it had ended.
if [ "${PUSHER_WINE_ARCH:-64}" = 32 ]; then triplet=i686-w64-mingw32; else triplet=x86_64-w64-mingw32; fi
launcher=$(cached_windows_program "$triplet" "$here/exit_code_launcher.c") \
  || { echo "wine-run: the exit-code launcher does not build with $triplet-gcc-posix" >&2; exit 2; }
windows_path() { local p; p=$(realpath -- "$1"); echo "Z:${p//\//\\}"; }
report=$(mktemp "${TMPDIR:-/tmp}/pusher-exit.XXXXXX")
wine_env+=(PUSHER_EXIT_CODE_FILE="$(windows_path "$report")")
marker=
if [ -n "$expect_marker" ]; then
  marker=$(mktemp "${TMPDIR:-/tmp}/pusher-end.XXXXXX")
  wine_env+=(PUSHER_END_MARKER_FILE="$(windows_path "$marker")")
fi
program=$(windows_path "$1")
shift
"${wine_env[@]}" wine "$launcher" "$program" "$@"
status=$?
code=$(tr -d '\r\n' < "$report" 2>/dev/null)  # a Windows text file: CR LF
ended=
[ -n "$marker" ] && ended=$(cat "$marker" 2>/dev/null)
rm -f "$report"
[ -z "$marker" ] || rm -f "$marker"
if { [ "$status" = 137 ] || [ "$status" = 134 ]; } && [[ $code =~ ^[0-9]+$ ]]; then
  echo "wine-run: the program's host side ended by signal $((status - 128)) on its way out; its exit code was $code" >&2
  status=$(( code == 0 ? 0 : (code & 255 ? code & 255 : 1) ))
fi
if [ -n "$marker" ] && [ "$status" = 0 ] && [[ $ended != ended* ]]; then
  echo "wine-run: the program did not reach its end (no end marker: killed partway?); counted as a failure" >&2
  status=1
fi
exit "$status"
