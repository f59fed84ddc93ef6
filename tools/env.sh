# Shared settings of the build scripts; sourced, not run.
export PUSHER_CACHE="${PUSHER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/coinpusher}"
# The 32-bit Wine's own root (tools/wine32-setup.sh) and the folders of its sysroot its
# programs load libraries from, whatever the machine has in /lib or its library cache.
export PUSHER_WINE32_SYSROOT="${PUSHER_WINE32_SYSROOT:-$PUSHER_CACHE/wine32/sysroot}"
export PUSHER_WINE32_LIBDIRS="lib/i386-linux-gnu usr/lib/i386-linux-gnu usr/lib/i386-linux-gnu/pulseaudio"
# PUSHER_WINE_ARCH=32: the i686 programs' own Wine (tools/wine32-setup.sh) and prefix.
if [ "${PUSHER_WINE_ARCH:-64}" = 32 ]; then
  export WINEARCH=win32
  export WINEPREFIX="${PUSHER_WINEPREFIX:-$PUSHER_CACHE/wineprefix32}"
  case ":$PATH:" in
    *":$PUSHER_CACHE/wine32/bin:"*) ;;
    *) export PATH="$PUSHER_CACHE/wine32/bin:$PATH" ;;
  esac
else
  export WINEPREFIX="${PUSHER_WINEPREFIX:-$PUSHER_CACHE/wineprefix}"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Test runs (tools/wine-ctest.sh sets PUSHER_WINE_TEST_RUN) leave out what no test uses and
# what costs every program or prefix cores while many run side by side; the game's own runs
# (play, benchmarks) keep Wine's defaults:
# - Direct3D's command stream on a thread of its own, which spins for millions of turns
#   between frames (a tenth of all cores in a run of the test lists);
# - the HID bus, whose SDL back end wakes every millisecond once a program opens input
#   (the tests have no game controller; DirectInput's keyboard and mouse do not use it);
# - the sound drivers, for a test whose ctest settings say it plays no sound
#   (PUSHER_NO_SOUND_DEVICE=1): each program's mixing threads and server stream run all the
#   time. The engine starts without a sound device as on a machine that has none.
if [ -n "${PUSHER_WINE_TEST_RUN:-}" ]; then
  export WINE_D3D_CONFIG="${WINE_D3D_CONFIG:-csmt=0}"
  WINEDLLOVERRIDES+=";winebus.sys=d"
  if [ "${PUSHER_NO_SOUND_DEVICE:-}" = 1 ]; then
    WINEDLLOVERRIDES+=";winepulse.drv,winealsa.drv,wineoss.drv=d"
  fi
fi
# Code page 932 for Shift-JIS file names and face names, without a glibc locale.
export LANG=ja_JP.UTF-8
# Compiled glibc locales for the Wine runs only (wine-run.sh); made by wine-prefix.sh.
export PUSHER_LOCPATH="$PUSHER_CACHE/locale"
# The tests' silent ALSA device, for the test lists and the benchmarks only (wine-ctest.sh's
# runs, or PUSHER_SOUND_DEVICE=null as bench.sh sets): behind their own sound server, it gives
# a run whose server did not start a device still. Every command a person runs (a program
# through wine-run.sh, run-game.sh, play.sh) keeps the machine's own device and the person's
# own ALSA settings: on the null device a sound is silent and its position runs several times
# too fast. PUSHER_SOUND_DEVICE=machine keeps the machine's device in a test run too.
export PUSHER_ALSA_NULL="$PUSHER_CACHE/alsa-null.conf"
if [ "${PUSHER_SOUND_DEVICE:-}" = null ] || { [ -z "${PUSHER_SOUND_DEVICE:-}" ] && [ -n "${PUSHER_WINE_TEST_RUN:-}" ]; }; then
  export ALSA_CONFIG_PATH="$PUSHER_ALSA_NULL"
elif [ "${ALSA_CONFIG_PATH:-}" = "$PUSHER_ALSA_NULL" ]; then
  unset ALSA_CONFIG_PATH
fi

# The tools' own small Windows programs (the Wine check, the exit-code launcher), built once for
# each compiler and source into the cache; prints the program's path, fails when it does not
# build. The tools' headers count as its source.
#   cached_windows_program TRIPLET SOURCE [LIBRARY FLAGS...]
cached_windows_program() {
  local triplet=$1 source=$2 key folder built program
  shift 2
  key=$( { cat "$source" "$(dirname "$source")"/*.h; "$triplet-gcc-posix" -dumpfullversion; } | sha256sum | cut -c1-16)
  folder="$PUSHER_CACHE/tool-programs"
  program="$folder/$(basename "$source" .c)-$triplet-$key.exe"
  if [ ! -f "$program" ]; then
    mkdir -p "$folder" || return 1
    built=$(mktemp "$folder/build.XXXXXX") || return 1
    "$triplet-gcc-posix" -O1 -static -o "$built" "$source" "$@" || { rm -f "$built"; return 1; }
    mv -f "$built" "$program"  # whole or not at all, also beside another run building it
  fi
  echo "$program"
}
