#!/usr/bin/env bash
# Starts the built game under Wine as a player sees it: in its own folder (it reads
# "image\..." and keeps "SaveData.dat" there), under code page 932 so that its Shift-JIS
# title, messages and file names read right, on the display or, without one, in Xvfb.
#   bash tools/run-game.sh [PROGRAM]     (default build/win64/CoinPusher.exe)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
game=${1:-$here/../build/win64/CoinPusher.exe}
if [ ! -f "$game" ]; then
  echo "No game program at $game: build it with bash tools/play.sh." >&2
  exit 1
fi
cd "$(dirname "$game")" || exit 1
# wine-run.sh sets the code page (LANG alone gives Wine code page 1252).
if [ -n "${DISPLAY:-}" ]; then
  exec bash "$here/wine-run.sh" "$(basename "$game")"
else
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$here/wine-run.sh" "$(basename "$game")"
fi
