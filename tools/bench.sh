#!/usr/bin/env bash
# Runs every benchmark program: the native ones (build/bench/bench_*) and the Windows ones
# (build/win64/bench_*.exe, under Wine inside one Xvfb display). Fails when a program fails
# (a side's output did not match, a device was missing), runs over its time limit, or when
# a folder holds no program at all.
#   bash tools/bench.sh [--no-build] [native] [windows]     (both when neither is named)
# The full sweep by default. PUSHER_BENCH=bounded runs the bounded sweep the test command
# runs: fewer and shorter rounds and smaller frames, with the same checks, interleaving,
# median and spread.
set -uo pipefail
cd "$(dirname "$0")/.."
here=$PWD/tools
export PUSHER_SOUND_DEVICE=null  # behind the benchmarks' sound server, the silent device (tools/env.sh)
source tools/env.sh
export PUSHER_BENCH=${PUSHER_BENCH:-full}
build=1
sides=()
for arg in "$@"; do
  case $arg in
    --no-build) build=0 ;;
    native|windows) sides+=("$arg") ;;
    *) echo "usage: bash tools/bench.sh [--no-build] [native] [windows]" >&2; exit 2 ;;
  esac
done
[ ${#sides[@]} -gt 0 ] || sides=(native windows)
# A program stuck past this fails the run instead of holding it.
limit=$([ "$PUSHER_BENCH" = bounded ] && echo 300 || echo 1800)
failed=()

# Runs one program with the time limit, prints its wall time; records a failure.
run_program() {  # LABEL COMMAND...
  local label=$1 start status
  shift
  start=$(date +%s)
  timeout -k 10 "$limit" "$@"
  status=$?
  echo "# $label: $(( $(date +%s) - start )) s"
  case $status in
    0) ;;
    124|137) echo "$label: over the $limit s limit"; failed+=("$label (time limit)") ;;
    *) failed+=("$label") ;;
  esac
}

if [[ " ${sides[*]} " =~ " native " ]]; then
  if [ $build = 1 ]; then
    { cmake --preset bench > /dev/null && cmake --build --preset bench -j "$(nproc)" > /dev/null; } ||
      { echo "building the bench preset failed" >&2; exit 1; }
  fi
  echo "== native benchmarks ($PUSHER_BENCH sweep)"
  found=0
  # In a scratch folder of their own: some write their fixtures where they run.
  mkdir -p build/bench/benchrun
  top=$PWD
  cd build/bench/benchrun || exit 1
  for b in "$top"/build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    found=$((found + 1))
    run_program "$(basename "$b")" "$b"
  done
  cd "$top" || exit 1
  [ "$found" -gt 0 ] || { echo "no benchmark programs in build/bench"; failed+=("native benchmarks (none found)"); }
fi

if [[ " ${sides[*]} " =~ " windows " ]]; then
  if [ $build = 1 ]; then
    { cmake --preset win64 > /dev/null && cmake --build --preset win64 -j "$(nproc)" > /dev/null; } ||
      { echo "building the win64 preset failed" >&2; exit 1; }
  fi
  echo "== Windows x86_64 benchmarks under Wine ($PUSHER_BENCH sweep)"
  mkdir -p build/win64/benchrun
  # One display, one sound server and one persistent wineserver for every program (as for
  # the Windows tests), instead of starting each anew.
  status_file=$(mktemp)
  xvfb-run -a -s "-screen 0 1920x1080x24" bash -c '
    source "$1/sound-server.sh"
    start_sound_server
    wineserver -p
    wine wineboot </dev/null >/dev/null 2>&1
    cd build/win64/benchrun
    found=0 failed=0
    for b in ../bench_*.exe; do
      [ -f "$b" ] || continue
      found=$((found + 1))
      start=$(date +%s)
      timeout -k 10 "$2" bash "$1/wine-run.sh" "$b"
      status=$?
      echo "# $(basename "$b"): $(( $(date +%s) - start )) s"
      [ $status = 0 ] || { echo "FAILED $(basename "$b") (exit $status)" >> "$3"; }
    done
    [ $found -gt 0 ] || echo "FAILED Windows benchmarks (none found in build/win64)" >> "$3"
    wineserver -k 2>/dev/null
    wineserver -w 2>/dev/null
    stop_sound_server
    echo RAN >> "$3"
  ' bench "$here" "$limit" "$status_file"
  grep -q '^RAN$' "$status_file" || failed+=("Windows benchmarks (the display or Wine did not start)")
  while read -r _ what; do failed+=("$what"); done < <(grep '^FAILED ' "$status_file")
  rm -f "$status_file"
fi

if [ ${#failed[@]} -gt 0 ]; then
  echo "benchmarks FAILED: ${failed[*]}"
  exit 1
fi
echo "benchmarks passed"
