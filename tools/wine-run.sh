#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest's emulator for the
# Windows build. The exit code is the program's.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
# Wine takes its code page from LC_ALL when the glibc locale is missing (LANG alone gives 1252).
exec env LC_ALL=ja_JP.UTF-8 wine "$@"
