#!/usr/bin/env bash
# Installs what is missing, builds the Windows x86_64 program and runs it under Wine.
# The game reads and writes its state file "SaveData.dat" in build/win64; Escape or
# closing the window ends it. Without a display it runs in Xvfb, where nobody can
# press Escape: stop it with Ctrl+C.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1
source tools/env.sh
cmake --preset win64 > /dev/null && cmake --build --preset win64 -j "$(nproc)" || exit 1
game=build/win64/CoinPusher.exe
if [ ! -f "$game" ]; then
  echo "The build made no $game." >&2
  exit 1
fi
exec bash tools/run-game.sh "$game"
