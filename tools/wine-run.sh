#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest's emulator for the
# Windows build. The exit code is the program's.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
# Wine takes its code page from LC_ALL (LANG alone gives 1252) and the character set of host
# file names from the glibc locale, which LOCPATH finds in the cache.
exec env LOCPATH="$PUSHER_LOCPATH" LC_ALL=ja_JP.UTF-8 wine "$@"
