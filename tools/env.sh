# Shared settings of the build scripts; sourced, not run.
export PUSHER_CACHE="${PUSHER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/coinpusher}"
export WINEPREFIX="${PUSHER_WINEPREFIX:-$PUSHER_CACHE/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
# Code page 932 for Shift-JIS file names and face names, without a glibc locale.
export LANG=ja_JP.UTF-8
# Compiled glibc locales for the Wine runs only (wine-run.sh); made by wine-prefix.sh.
export PUSHER_LOCPATH="$PUSHER_CACHE/locale"
export ALSA_CONFIG_PATH="$PUSHER_CACHE/alsa-null.conf"
