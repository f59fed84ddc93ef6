#!/usr/bin/env bash
# Installs what is missing, builds the game (only the game and what it needs) and runs it
# under Wine. The game reads and writes its state file "SaveData.dat" in build/win64
# (build/win32 with --32).
#
# With a display the game opens there: Escape or closing its window ends it (it saves).
# Without one it plays a short demonstration in a virtual display (the table, coins fired,
# the jackpot), saves screenshots of it in build/play-demo, and ends the game with Escape,
# so it saves as a player's game does.
#
# Compiler output goes to build/play-build.log; sound plays on the machine's own device (a
# sound server or an ALSA card; tools/env.sh); on a machine without one the game plays silent.
#
# bash tools/play.sh --32 builds and runs the 32-bit (i686) program instead, under the 32-bit
# Wine (build/win32; where the kernel runs no 32-bit programs, through an emulator: slowly).
set -uo pipefail
cd "$(dirname "$0")/.."
here=$PWD/tools
preset=win64
arch=()
if [ "${1:-}" = "--32" ]; then
  preset=win32
  arch=(--32)
  export PUSHER_WINE_ARCH=32
  shift
fi
game=build/$preset/CoinPusher.exe

# The demonstration, inside the virtual display: bash tools/play.sh --demo SHOTS_FOLDER
# FRAMEBUFFER_FOLDER (where the virtual display keeps its screen as a window dump).
if [ "${1:-}" = "--demo" ]; then
  shots=$2
  screen=$3/Xvfb_screen0
  source tools/env.sh
  (cd "build/$preset" && exec bash "$here/wine-run.sh" CoinPusher.exe) > "$shots/wine.log" 2>&1 &
  pid=$!
  window=
  for _ in $(seq 300); do
    window=$(xdotool search --name "ミルカラッシュ" 2>/dev/null | head -1)
    [ -n "$window" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 1
  done
  if [ -z "$window" ]; then
    echo "the game showed no window (Wine's output: $shots/wine.log)" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  focus() { timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null; }
  shot() {
    local geometry x y w h
    geometry=$(LC_ALL=C xwininfo -id "$window")
    x=$(awk '/Absolute upper-left X/ {print $NF}' <<< "$geometry")
    y=$(awk '/Absolute upper-left Y/ {print $NF}' <<< "$geometry")
    w=$(awk '/Width:/ {print $NF}' <<< "$geometry")
    h=$(awk '/Height:/ {print $NF}' <<< "$geometry")
    # The virtual display's screen as it shows, cut to the game's window.
    python3 "$here/xwd_to_png.py" "$screen" "$shots/$1.png" "$x" "$y" "$w" "$h" && echo "  $1.png"
  }
  hold() {  # keys held for seconds, as a player holds them
    focus
    xdotool keydown $1
    sleep "$2"
    xdotool keyup $1
  }
  echo "the game runs; loading (the first frame loads everything)..."
  focus
  sleep 40
  shot 1-table
  echo "firing coins (A held)"
  hold a 8
  sleep 5
  shot 2-coins
  echo "the jackpot (J and F8 held, Enter pressed)"
  focus
  xdotool keydown j; sleep 0.3; xdotool keydown F8; sleep 0.3
  xdotool keydown Return; sleep 0.5; xdotool keyup Return; sleep 0.3; xdotool keyup F8 j
  sleep 25
  shot 3-jackpot
  sleep 25
  shot 4-jackpot-later
  echo "Escape: the game saves and ends"
  focus
  xdotool keydown Escape
  for _ in $(seq 300); do
    kill -0 $pid 2>/dev/null || break
    sleep 1
  done
  xdotool keyup Escape
  if kill -0 $pid 2>/dev/null; then
    echo "the game did not end on Escape; stopped" >&2
    kill $pid 2>/dev/null
    exit 1
  fi
  wait $pid
  exit $?
fi

bash tools/setup.sh || exit 1
source tools/env.sh
mkdir -p build
log=build/play-build.log
echo "building the game (compiler output in $log)"
if ! cmake --preset "$preset" > "$log" 2>&1; then
  tail -20 "$log" >&2
  exit 1
fi
# Ninja's progress on one line; everything it says goes to the log.
cmake --build --preset "$preset" -j "${PUSHER_JOBS:-$(nproc)}" --target CoinPusher game_assets 2>&1 | tee -a "$log" |
  while IFS= read -r line; do
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] && printf '\r  %s of %s' "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}"
  done
status=${PIPESTATUS[0]}
echo
if [ "$status" != 0 ] || [ ! -f "$game" ]; then
  grep -E "error" "$log" | head -20 >&2
  echo "the build failed: see $log" >&2
  exit 1
fi
warnings=$(grep -c "warning:" "$log")
[ "$warnings" -gt 0 ] && echo "  $warnings compiler warnings: see $log"

if [ -n "${DISPLAY:-}" ]; then
  exec bash tools/run-game.sh "$game"
fi
shots=$PWD/build/play-demo
rm -rf "$shots"
mkdir -p "$shots/screen"
echo "no display: a short demonstration in a virtual display"
xvfb-run -a -s "-screen 0 1920x1080x24 -fbdir $shots/screen" bash tools/play.sh "${arch[@]}" --demo "$shots" "$shots/screen"
status=$?
rm -rf "$shots/screen"
echo "screenshots of the demonstration: $shots"
ls "$shots"/*.png 2>/dev/null | sed 's/^/  /'
exit $status
