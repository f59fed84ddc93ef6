#!/usr/bin/env bash
# Installs what is missing, builds the Windows x86_64 program and runs it under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1
source tools/env.sh
cmake --preset win64 > /dev/null && cmake --build --preset win64 -j "$(nproc)" || exit 1
game=build/win64/CoinPusher.exe
if [ ! -f "$game" ]; then
  echo "The game is not built yet. What stands so far is the engine's portable core"
  echo "(strings, paths, maths, random numbers and what the README lists as built);"
  echo "run 'bash tools/test.sh' to build and test it."
  exit 0
fi
cd "$(dirname "$game")"
if [ -n "${DISPLAY:-}" ]; then
  exec wine "$(basename "$game")"
else
  exec xvfb-run -a -s "-screen 0 1920x1080x24" wine "$(basename "$game")"
fi
