#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs all tests:
#   native (gcc, ASan + UBSan), fuzz targets (clang libFuzzer, bounded runs),
#   benchmarks (ratios; a benchmark whose sides disagree fails), Windows x86_64 (tests, then
#   the graphics benchmarks, under Wine inside Xvfb) and Windows i686 under the 32-bit Wine
#   (every test where the kernel runs 32-bit programs; under the emulator, the tests labelled
#   abi).
# The benchmarks run their bounded sweep here (PUSHER_BENCH=bounded: fewer, shorter rounds,
# the same checks); the full sweep is bash tools/bench.sh.
#
# Every step starts as soon as what it needs is there, not when a whole stage has ended: the
# native builds beside the set-up's library builds and Wine prefixes, each Windows build when
# the libraries are in, each list of tests when its build (and for Windows its Wine and the
# Wine checks) is ready, beside the builds still going. The i686 tests under the emulator are
# the longest chain (libraries, i686 build, tests), so its steps come first and the native
# builds and runs take the cores at a lower priority. Benchmarks run last, on a quiet machine.
# Each step's output is printed whole when it ends; every step's start and time again at the
# end, where a log's tail still shows them.
set -uo pipefail
cd "$(dirname "$0")/.."
t0=$(date +%s)
bash tools/setup.sh packages || exit 1
source tools/env.sh
jobs=${PUSHER_JOBS:-$(nproc)}  # builds and test runs at once (default: the core count)
half=$(( jobs / 2 )); [ "$half" -ge 1 ] || half=1
export PUSHER_BENCH=${PUSHER_BENCH:-bounded}
mkdir -p build
steps=build/test-steps  # each step's log, status (0 = passed) and times
rm -rf "$steps"
mkdir -p "$steps"

# A step: STEP NAME COMMAND... runs the command in the background, its output in
# $steps/NAME.log, then writes $steps/NAME.status; a step waited for but never started (its
# prerequisite failed) has no status.
step() {
  local name=$1
  shift
  ( echo "$BASHPID" > "$steps/$name.pid"
    s=$(date +%s)
    "$@" > "$steps/$name.log" 2>&1
    status=$?
    echo "$(( s - t0 )) $(( $(date +%s) - s ))" > "$steps/$name.time"
    echo "$status" > "$steps/$name.status" ) &
}
ended() { [ -f "$steps/$1.status" ]; }
passed() { [ "$(cat "$steps/$1.status" 2>/dev/null)" = 0 ]; }
skipped() { echo "skipped: $2" > "$steps/$1.log"; echo 1 > "$steps/$1.status"; echo "0 0" > "$steps/$1.time"; }
# The i686 program runs every Windows test where the kernel runs 32-bit programs; under the
# emulator (several times slower) the tests through platform calls whose ABI differs, and only
# those are built. The set-up records the road (its Wine step, below).
i686_road() { cat "$PUSHER_CACHE/wine32/road" 2>/dev/null; }

echo "==== layers: no file includes a header of a layer above its own; sources laid out as .clang-format says"
failed=()
bash tools/check_layers.sh || failed+=("layers")
bash tools/check_layers_test.sh || failed+=("layers self-test")
bash tools/check_format.sh || failed+=("format")

echo "==== set-up, builds and tests, each step as soon as what it needs is there"
# The set-up's two halves: the cross-built libraries (the Windows builds need them), and the
# Wine prefixes followed by the Wine checks (a window, a Direct3D device and a font in each
# Wine) and the check's own test (a 32-bit sysroot with FreeType hidden), in the prefixes
# before any test uses them. A failed check stops the Windows tests, whose every case would
# fail with the same cause.
step libraries bash tools/setup.sh libraries
step wine bash -c 'bash tools/setup.sh wine && bash tools/wine-check.sh 64 && echo "check 64 ok" &&
  bash tools/wine-check.sh 32 && echo "check 32 ok" && bash tools/wine-check_test.sh'

# Builds: each starts when its inputs are there; the native ones at once, beside the set-up,
# with a third of the cores (and one more) each; the Windows ones when the libraries are in
# (and for i686 when the set-up has found its road), with half of the cores (and one more)
# each. The native builds take only the cores the set-up leaves idle while the libraries
# build (Linux's idle class: niced, they still made the libraries' configure steps twice as
# slow, and the libraries start the longest chain), then share the cores like the rest (left
# niced, they starved behind the Windows steps and ended the command alone).
build() {  # build PRESET JOBS
  local targets=()
  [ "$1" = win32 ] && [ "$(i686_road)" != native ] && targets=(--target abi_tests)
  cmake --preset "$1" > "build/$1.configure.log" 2>&1 || { cat "build/$1.configure.log"; return 1; }
  rm -f "build/$1.configure.log"
  cmake --build --preset "$1" -j "$2" "${targets[@]}"
}
# Leaving the idle class needs root (the set-up is run as root); otherwise the builds run as
# they are.
idle_class=; [ "$(id -u)" = 0 ] && idle_class=1
while_idle() {  # COMMAND...: runs it in the idle class (what it starts too) where it can leave it
  [ -n "$idle_class" ] && chrt -i -p 0 "$BASHPID" > /dev/null
  "$@"
}
lift() {  # STEP...: the steps' processes (all that run now) from the idle class to the normal one
  local pids=() all=() p
  for p in "$@"; do pids+=($(cat "$steps/$p.pid" 2>/dev/null)); done
  while [ ${#pids[@]} -gt 0 ]; do
    all+=("${pids[@]}")
    pids=($(for p in "${pids[@]}"; do pgrep -P "$p"; done))
  done
  for p in "${all[@]}"; do chrt -a -o -p 0 "$p"; done > /dev/null 2>&1
}
road_known() { ended wine || grep -q "32-bit programs run:" "$steps/wine.log" 2>/dev/null; }
for p in native fuzz bench; do
  step "build-$p" while_idle build "$p" $(( jobs / 3 + 1 ))
done

# Tests: each list starts when its build and its Wine are ready.
timed_list() {  # LABEL COMMAND...: a list of tests, its time printed at its end
  local label=$1 s status
  shift
  s=$(date +%s)
  "$@"; status=$?
  echo "# $label: $(( $(date +%s) - s )) s"
  return $status
}
windows_tests() {  # PRESET LANES CTEST_ARGS...
  local p=$1 lanes=$2
  shift 2
  PUSHER_DISPLAY_LANES=$lanes timed_list "Windows $p tests" bash tools/wine-ctest.sh "build/$p" -j "$jobs" "$@"
}
x86_64_tests() {
  local status=0 p
  for p in win64 win32; do
    passed "build-$p" || continue
    bash tools/check_shipped.sh "build/$p" || { echo "FAILED: shipped libraries of $p"; status=1; }
  done
  echo "== package: a program built against the installed Windows x86_64 engine"
  timed_list package bash tools/package_test.sh build/win64 cmake/mingw-x86_64-w64-mingw32.cmake || status=1
  echo "== Windows x86_64 tests under Wine"
  windows_tests win64 "${PUSHER_DISPLAY_LANES:-$half}" || status=1
  return $status
}
written=(build/native/testrun/test_om1_format/every_key_form.om1 build/win64/testrun/test_om1_format/every_key_form.om1
  build/win32/testrun/test_om1_format/every_key_form.om1)
rm -f "${written[@]}"
wine64_ready() { grep -q "check 64 ok" "$steps/wine.log" 2>/dev/null; }  # the 64-bit Wine passed its check
started=()
is_started() { [[ " ${started[*]} " =~ " $1 " ]]; }
lifted=
while :; do
  if [ -z "$lifted" ] && [ -n "$idle_class" ] && ended libraries; then
    lifted=1
    lift build-native build-fuzz build-bench
  fi
  for p in win32 win64; do
    if ! is_started "build-$p" && ended libraries && { [ $p = win64 ] || road_known; }; then
      started+=("build-$p")
      if passed libraries; then step "build-$p" build "$p" $(( jobs / 2 + 1 ))
      else skipped "build-$p" "the cross-built libraries failed"; fi
    fi
  done
  # The i686 tests: the emulated list in lanes of their own (PUSHER_I686_LANES)
  # beside everything.
  if ! is_started i686 && ended build-win32 && ended wine; then
    started+=(i686)
    if ! passed build-win32; then skipped i686 "the i686 build failed"
    elif ! passed wine; then skipped i686 "a Wine check failed (its message in the Wine step)"
    else
      if [ "$(i686_road)" = native ]; then i686_select=(); else i686_select=(-L abi); fi
      step i686 windows_tests win32 "${PUSHER_I686_LANES:-$half}" "${i686_select[@]}"
    fi
  fi
  # x86_64: the shipped-library checks, the package test (it moves the cross-built libraries
  # and the build folder out of the way: after both Windows builds), then the tests (the long
  # game run compares its save with the native build's).
  if ! is_started x86_64 && ended build-win64 && ended build-win32 && ended build-native &&
    { ended wine || wine64_ready; }; then
    started+=(x86_64)
    if ! passed build-win64; then skipped x86_64 "the x86_64 build failed"
    elif ! wine64_ready; then skipped x86_64 "a Wine check failed (its message in the Wine step)"
    else
      step x86_64 x86_64_tests
    fi
  fi
  if ! is_started native && ended build-native; then
    started+=(native)
    if passed build-native; then step native timed_list "native tests" ctest --preset native -j "$jobs"
    else skipped native "the native build failed"; fi
  fi
  if ! is_started fuzz && ended build-fuzz; then
    started+=(fuzz)
    if passed build-fuzz; then step fuzz timed_list fuzz ctest --preset fuzz -j "$half"
    else skipped fuzz "the fuzz build failed"; fi
  fi
  all=1
  for s in libraries wine build-win32 build-win64 build-native build-fuzz build-bench i686 x86_64 native fuzz; do
    ended "$s" || all=
  done
  [ -n "$all" ] && break
  sleep 2
done
wait

# Every step's output, in the order of the chain.
for s in libraries wine build-win32 build-win64 build-native build-fuzz build-bench x86_64 native fuzz i686; do
  echo; echo "== $s ($(passed "$s" && echo passed || echo FAILED))"
  if [[ $s == build-* ]]; then
    # A build's end (its last error, when it failed); the whole log stays in build/test-steps.
    tail -n "$(passed "$s" && echo 2 || echo 80)" "$steps/$s.log"
  else
    cat "$steps/$s.log"
  fi
  passed "$s" || failed+=("$s")
done

# The same model written by every build's test of its writer: byte for byte the same.
for f in "${written[@]:1}"; do
  if [ ! -f "${written[0]}" ] || [ ! -f "$f" ]; then
    echo "model file of every key form: ${written[0]} or $f was not written"; failed+=("model file across builds")
  elif ! cmp "${written[0]}" "$f"; then
    echo "model file of every key form: $f differs from ${written[0]}"; failed+=("model file across builds")
  fi
done

bench_start=$(date +%s)
if passed build-bench; then
  echo; echo "==== benchmarks (ratios against baselines measured in the same run; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build native || failed+=("native benchmarks")
fi
if passed build-win64 && wine64_ready; then
  echo; echo "==== benchmarks: Windows x86_64 under Wine (Direct3D and GDI need the display; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build windows || failed+=("Windows benchmarks")
fi

echo; echo "==== done"
echo "# step: starts at, takes (seconds from the start of the command)"
for s in libraries wine build-win32 build-win64 build-native build-fuzz build-bench i686 x86_64 native fuzz; do
  read -r at took < "$steps/$s.time" 2>/dev/null || { at=-; took=-; }
  printf '# %-13s %5s  %5s s\n' "$s" "$at" "$took"
done
printf '# %-13s %5s  %5s s\n' benchmarks "$(( bench_start - t0 ))" "$(( $(date +%s) - bench_start ))"
echo "# whole command: $(( $(date +%s) - t0 )) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds and tests passed"
