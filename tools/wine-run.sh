#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's prefix; ctest's emulator for the
# Windows build. The exit code is the program's.
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
exec wine "$@"
