#!/usr/bin/env bash
# Installs a built Windows engine into a fresh folder (no file of it may name the build
# machine's folders), then, with the cross-built libraries of the cache ($PUSHER_CACHE/deps)
# and the build folder moved out of the way, builds
# tests/package against the installed package alone (find_package(CoinPusherEngine)) and runs
# it under Wine in a virtual display: it draws Japanese text from its own literal and reads it
# back, reads an archive member, exchanges blocks over a loopback link, plays a movie to its
# end and reads a line typed with real key presses; beside the engine it defines everyday
# names of its own (helpers, types, key constants, a window procedure) that must reach it alone.
#   bash tools/package_test.sh BUILD_DIR TOOLCHAIN_FILE
# Both are put back when it ends, failed or not; nothing else may build from them meanwhile
# (tools/test.sh runs it after the builds, beside tests that use neither).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
export PUSHER_SOUND_DEVICE=null  # a test: the silent device, as the test lists have (tools/env.sh)
source "$here/env.sh"

# ---- the part that runs inside the virtual display: package_test.sh --run WORK
if [ "${1:-}" = --run ]; then
  work=$2
  cap=300  # seconds the program may take to reach the typing step (a loaded machine is slow)
  wineserver -p
  trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
  # Wine's services start away from this script's output (they would hold it open).
  wine wineboot </dev/null >/dev/null 2>&1
  mkdir -p "$work/run/data"
  cd "$work/run"
  # Japanese text from the program's own literal, drawn and read back by the program itself.
  text_status=0
  timeout -k 10 300 bash "$here/wine-run.sh" "$work/build/package_user.exe" --text > text.txt 2> text-err.txt || text_status=$?
  tr -d '\r' < text.txt
  if [ "$text_status" != 0 ]; then
    echo "package: the Japanese text did not draw from the program's literal ($text_status)"
    cat text-err.txt
    exit 1
  fi
  # The archive: the folder packed with the package's own tool, as the README shows, then
  # removed, so the file is found in data.OVA only. Its lines are what the program expects
  # (see package_user.cpp).
  for i in $(seq 0 99); do printf 'line %03d of the packed file\n' "$i"; done > data/lines.txt
  bash "$here/wine-run.sh" "$work/prefix/bin/pack.exe" create data data.OVA > pack.log 2>&1 || { cat pack.log; exit 1; }
  # The member is stored compressed: the program's read goes through the engine LZ.
  grep -q '1 files (1 compressed)' pack.log || { echo "package: the archive member was not compressed"; cat pack.log; exit 1; }
  rm -r data
  # Each of its steps gives up after 2 minutes; the time-out only catches a hang.
  timeout -k 10 900 bash "$here/wine-run.sh" "$work/build/package_user.exe" 'data\lines.txt' > out.txt 2> err.txt &
  program=$!
  for ((i = 0; i < cap * 5; ++i)); do
    grep -qs '^typing' out.txt && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.2
  done
  if grep -q '^typing' out.txt; then
    # The search may first find a window Wine is still replacing: try again until the
    # program's own window has the focus (capped; a window that never takes it fails below).
    focused=0
    for ((i = 0; i < 50 && !focused; ++i)); do
      window=$(xdotool search --onlyvisible --name '^package user$' 2>/dev/null | head -n 1) || true
      if [ -n "$window" ] && timeout 10 xdotool windowfocus --sync "$window" 2>/dev/null; then focused=1; else sleep 0.2; fi
    done
    [ "$focused" = 1 ] || echo "package: the program's window cannot take the focus"
    # Held like a person's presses, one after the other: "pack42", then Enter. Each press
    # and release is one xdotool run, so a slow start of the next process cannot stretch a
    # hold into the X server's key repeat.
    for key in p a c k 4 2 Return; do
      timeout 10 xdotool keydown "$key" sleep 0.1 keyup "$key"; sleep 0.1
    done
  fi
  status=0
  wait "$program" || status=$?
  tr -d '\r' < out.txt > lines.txt  # the program's text-mode output ends its lines with CR LF
  cat lines.txt
  expected=("names: the program's own" "view: set" "file: read" "link: blocks exchanged" "movie: 1000 ms, ended" "typed: pack42"
    "window: the engine's procedure, closed")
  for line in "${expected[@]}"; do
    grep -qxF "$line" lines.txt || { echo "package: missing \"$line\""; [ "$status" != 0 ] || status=1; }
  done
  [ "$status" = 0 ] || { echo "package: the program failed ($status)"; cat err.txt; }
  exit "$status"
fi

[ $# -eq 2 ] || { echo "usage: bash tools/package_test.sh BUILD_DIR TOOLCHAIN_FILE" >&2; exit 2; }
build=$(cd "$1" && pwd)
toolchain=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/pusher-package.XXXXXX")
deps=$PUSHER_CACHE/deps
# Renamed beside themselves: the same file system, so moving is one rename each way.
deps_away=$PUSHER_CACHE/deps.away-$$
build_away=$build.away-$$
put_back() {
  local from to
  for pair in "$deps_away:$deps" "$build_away:$build"; do
    from=${pair%%:*} to=${pair#*:}
    [ -e "$from" ] || continue
    if [ -e "$to" ]; then
      echo "package: $to was made again meanwhile; the original waits in $from" >&2
    else
      mv "$from" "$to"
    fi
  done
}
trap 'put_back; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM HUP

cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }

if [ -e "$deps" ]; then mv "$deps" "$deps_away"; fi
mv "$build" "$build_away"
# The package names nothing outside itself: no file of it (the libraries, the decoders', the
# tool, the headers) names the source tree, the build folder or the cache, not even by the
# first 18 characters an object's file record keeps of a name. It hands its users no link
# flags of its own.
if grep -rlaF -e "${root:0:18}" -e "${build:0:18}" -e "${PUSHER_CACHE:0:18}" "$work/prefix"; then
  echo "package: the files above name the source tree, the build folder or the build cache"
  exit 1
fi
if grep -rlF -e "-static" "$work/prefix/lib/cmake"; then
  echo "package: the files above pass -static on"
  exit 1
fi
# Found as the README tells a programmer: the package's folder on CMAKE_PREFIX_PATH.
cmake -S "$root/tests/package" -B "$work/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
# The README's example as written (its CMakeLists.txt and main.cpp under "Build your own
# program"), configured and built as the README says.
mkdir -p "$work/readme"
awk -v dir="$work/readme" '
  /^## / { on = ($0 == "## Build your own program") }
  on && /^```cmake$/ { file = dir "/CMakeLists.txt"; next }
  on && /^```cpp$/ { file = dir "/main.cpp"; next }
  /^```$/ { file = ""; next }
  file != "" { print > file }' "$root/README.md"
[ -s "$work/readme/CMakeLists.txt" ] && [ -s "$work/readme/main.cpp" ] || { echo "package: the README's example was not found"; exit 1; }
cmake -S "$work/readme" -B "$work/readme/build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/readme.log" 2>&1 && cmake --build "$work/readme/build" >> "$work/readme.log" 2>&1 &&
  [ -f "$work/readme/build/my_game.exe" ] || { echo "package: the README's example does not build as written"; cat "$work/readme.log"; exit 1; }
# The decoders the engine calls got in, the encoders only the tools use did not (the
# program keeps its symbol table: the first check shows the second can see them).
if ! grep -qaF th_decode_alloc "$work/build/package_user.exe" ||
  grep -qaE 'th_encode_alloc|vorbis_encode_init' "$work/build/package_user.exe"; then
  echo "package: the program lacks the Theora decoder or links the Theora or Vorbis encoder"
  exit 1
fi
xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" --run "$work"
echo "package: a program built against the installed engine alone ran under Wine"
