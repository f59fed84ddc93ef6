# Shared settings of the build scripts; sourced, not run.
export PUSHER_CACHE="${PUSHER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/coinpusher}"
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
# Code page 932 for Shift-JIS file names and face names, without a glibc locale.
export LANG=ja_JP.UTF-8
# Compiled glibc locales for the Wine runs only (wine-run.sh); made by wine-prefix.sh.
export PUSHER_LOCPATH="$PUSHER_CACHE/locale"
export ALSA_CONFIG_PATH="$PUSHER_CACHE/alsa-null.conf"
