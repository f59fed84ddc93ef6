#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs all tests:
#   native (gcc, ASan + UBSan), fuzz targets (clang libFuzzer, bounded runs),
#   benchmarks (ratios; a benchmark whose sides disagree fails), Windows x86_64 (tests, then
#   the graphics benchmarks, under Wine inside Xvfb) and Windows i686 under the 32-bit Wine
#   (every test where the kernel runs 32-bit programs; under the emulator, the tests labelled
#   abi).
# The benchmarks run their bounded sweep here (PUSHER_BENCH=bounded: fewer, shorter rounds,
# the same checks); the full sweep is bash tools/bench.sh. Each stage prints its time.
set -uo pipefail
cd "$(dirname "$0")/.."
t_setup=$(date +%s)
PUSHER_SETUP_WINE_CHECK=later bash tools/setup.sh || exit 1
source tools/env.sh
jobs=${PUSHER_JOBS:-$(nproc)}  # builds and test runs at once (default: the core count)
failed=()
export PUSHER_BENCH=${PUSHER_BENCH:-bounded}
t0=$(date +%s)
t_stage=$t0
# Each stage's time, printed again at the end, where a log's tail still shows them.
times=("$(( t0 - t_setup )) s  set-up")
stage_name=
stage() {  # prints the time of the stage before, then the new stage's heading
  local now
  now=$(date +%s)
  if [ "$t_stage" != "$t0" ]; then
    echo "---- $(( now - t_stage )) s"
    times+=("$(( now - t_stage )) s  ${stage_name%%:*}")
  fi
  t_stage=$now
  stage_name=$1
  echo; echo "==== $1 ($(( now - t0 )) s)"
}

# The i686 program runs every Windows test where the kernel runs 32-bit programs; under the
# emulator (several times slower) the tests through platform calls whose ABI differs, and only
# those are built. The set-up records the road.
i686_road=$(cat "$PUSHER_CACHE/wine32/road" 2>/dev/null)
build() {  # build PRESET
  local targets=()
  [ "$1" = win32 ] && [ "$i686_road" != native ] && targets=(--target abi_tests)
  cmake --preset "$1" > "build/$1.configure.log" 2>&1 || { cat "build/$1.configure.log"; return 1; }
  rm -f "build/$1.configure.log"
  cmake --build --preset "$1" -j "$lane_jobs" "${targets[@]}"
}

stage "layers: no file includes a header of a layer above its own; sources laid out as .clang-format says"
bash tools/check_layers.sh || failed+=("layers")
bash tools/check_layers_test.sh || failed+=("layers self-test")
bash tools/check_format.sh || failed+=("format")

stage "build: native, fuzz, bench, Windows i686, Windows x86_64 (three lanes side by side)"
mkdir -p build
# The set-up's Wine checks (a window, a Direct3D device and a font in each Wine) run beside
# the builds, then the check's own test (a 32-bit sysroot with FreeType hidden), in the
# prefixes no test uses before the builds end. A failed check stops the Windows tests, whose
# every case would fail with the same cause.
rm -f build/wine-check.status
# Then the runner's own test: how tools/wine-run.sh judges a test killed partway or a host
# killed on its way out, under both Wines.
( { bash tools/wine-check.sh 64 && bash tools/wine-check.sh 32; } > build/wine-check.log 2>&1
  echo $? > build/wine-check.status
  bash tools/wine-check_test.sh > build/wine-check-test.log 2>&1; check_test=$?
  xvfb-run -a -s "-screen 0 1920x1080x24" bash tools/wine-run_test.sh > build/wine-run-test.log 2>&1 \
    && [ "$check_test" = 0 ] ) &
wine_checks_pid=$!
# Three lanes of builds at once, each with a third of the cores (and one more): one build's
# last long files and links overlap the others' work instead of idling the cores, without
# the memory of five full-width builds. A lane that is done takes the next build waiting, so
# no lane idles while two builds wait in another; the biggest builds go first. (A build that
# could take every core at a higher priority than the rest left one of those, starved, to
# end the stage alone.)
lane_jobs=$(( jobs / 3 + 1 ))
printf '%s\n' win64 win32 native fuzz bench > build/build-queue
rm -f build/failed-builds build/build-queue.lock
next_build() {  # the next preset of the queue, taken off it; nothing when it is empty
  flock build/build-queue.lock bash -c 'head -n 1 build/build-queue; sed -i 1d build/build-queue'
}
pids=()
for lane in 1 2 3; do
  ( while p=$(next_build) && [ -n "$p" ]; do
      s=$(date +%s)
      if build "$p" > "build/$p.log" 2>&1; then
        echo "# build $p: $(( $(date +%s) - s )) s"
      else
        echo "build $p FAILED:"; tail -n 60 "build/$p.log"; echo "FAILED $p" >> build/failed-builds
      fi
    done ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
rm -f build/build-queue build/build-queue.lock
if [ -f build/failed-builds ]; then
  while read -r _ p; do failed+=("build $p"); done < build/failed-builds
  rm -f build/failed-builds
fi

wait "$wine_checks_pid" || failed+=("Wine check and runner tests")
echo "== the Wine checks"
cat build/wine-check.log
wine_ok=1
if [ "$(cat build/wine-check.status 2>/dev/null)" != 0 ]; then
  echo "setup FAILED: a Wine check (its message above); no Windows test runs"
  failed+=("Wine check")
  wine_ok=
fi
echo "== the Wine check's test (a host killed after the last step, a failed step, a library hidden from the 32-bit Wine)"
cat build/wine-check-test.log
echo "== the Windows test runner's test (tests killed partway, hosts killed on their way out)"
cat build/wine-run-test.log 2>/dev/null

built() { [[ ! " ${failed[*]} " =~ " build $1 " ]]; }
runs() { built "$1" && [ -n "$wine_ok" ]; }  # a Windows build whose tests can run under Wine

stage "shipped libraries: no global name but the public calls, no folder of the build machine"
for p in win64 win32; do
  if built "$p"; then bash tools/check_shipped.sh "build/$p" || failed+=("shipped $p"); fi
done
timed() {  # LABEL COMMAND...: runs it, prints its time; a failure is recorded in build/side-failed
  local label=$1 s
  shift
  s=$(date +%s)
  "$@" || echo "$label" >> build/side-failed
  echo "# $label: $(( $(date +%s) - s )) s"
}

# The native tests and the fuzz targets (busy cores) run beside the Windows tests (which mostly
# wait on frames, sound and the display, each display test in a lane of its own): about half
# the cores each. Benchmarks come after, on a quiet machine.
# The model file that every build's test of the model writer writes (compared after the tests).
written=(build/native/testrun/test_om1_format/every_key_form.om1 build/win64/testrun/test_om1_format/every_key_form.om1
  build/win32/testrun/test_om1_format/every_key_form.om1)
rm -f "${written[@]}"
if [ "$i686_road" = native ]; then i686_select=(); i686_what="every test"; else i686_select=(-L abi); i686_what="the tests labelled abi (emulated)"; fi
stage "tests: native under ASan + UBSan and the fuzz targets' bounded runs, beside the Windows x86_64 tests and the i686 tests ($i686_what), under Wine"
half=$(( jobs / 2 )); [ "$half" -ge 1 ] || half=1
rm -f build/side-failed
# The i686 tests (an emulator runs them where the kernel runs no 32-bit programs: the longest
# part of the stage) start first, in lanes of their own beside the x86_64 ones.
i686_pid=
if runs win32; then
  PUSHER_DISPLAY_LANES=${PUSHER_I686_LANES:-$half} timed "Windows i686 tests" \
    bash tools/wine-ctest.sh build/win32 "${i686_select[@]}" -j "$jobs" > build/i686-tests.log 2>&1 &
  i686_pid=$!
fi
(
  built native && timed "native tests" ctest --preset native -j "$jobs"
  built fuzz && timed "fuzz" ctest --preset fuzz -j "$half"
) > build/side-tests.log 2>&1 &
side_pid=$!
if runs win64; then
  echo "== package: a program built against the installed Windows x86_64 engine"
  timed "package" bash tools/package_test.sh build/win64 cmake/mingw-x86_64-w64-mingw32.cmake
  timed "sound device of the user commands" bash tools/sound-device_test.sh
  echo "== Windows x86_64 tests under Wine"
  PUSHER_DISPLAY_LANES=${PUSHER_DISPLAY_LANES:-$half} timed "Windows tests" bash tools/wine-ctest.sh build/win64 -j "$jobs" \
    2>&1 | tee build/win64-tests.log
fi
wait "$side_pid"
echo "== native tests and fuzz targets"
cat build/side-tests.log
if [ -n "$i686_pid" ]; then
  wait "$i686_pid"
  echo "== Windows i686 tests under the 32-bit Wine ($i686_what)"
  cat build/i686-tests.log
fi
if [ -f build/side-failed ]; then
  while read -r what; do failed+=("$what"); done < build/side-failed
  rm -f build/side-failed
fi

# The same model written by every build's test of its writer: byte for byte the same.
for f in "${written[@]:1}"; do
  if [ ! -f "${written[0]}" ] || [ ! -f "$f" ]; then
    echo "model file of every key form: ${written[0]} or $f was not written"; failed+=("model file across builds")
  elif ! cmp "${written[0]}" "$f"; then
    echo "model file of every key form: $f differs from ${written[0]}"; failed+=("model file across builds")
  fi
done

if [[ ! " ${failed[*]} " =~ " build bench " ]]; then
  stage "benchmarks (ratios against baselines measured in the same run; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build native || failed+=("native benchmarks")
fi
if runs win64; then
  stage "benchmarks: Windows x86_64 under Wine (Direct3D and GDI need the display; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build windows || failed+=("Windows benchmarks")
fi

stage "done"
# A failed test's own lines once more, where a log's tail shows them (the Windows runs print
# hundreds of lines after them): at most the last 40 of each.
failure_lines() {  # LOG TITLE
  [ -f "$1" ] || return 0
  awk -v title="$2" '
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ { if (n) flush(); name = $0; n = 0; keep = 1; next }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^ +Start +[0-9]+: / || /^[0-9]+% tests passed/ { if (keep) flush(); keep = 0; next }
    keep { lines[n++ % 40] = $0 }
    function flush(   i, from) {
      print "-- " title ": " name
      from = n > 40 ? n - 40 : 0
      for (i = from; i < n; ++i) print lines[i % 40]
      n = 0
    }
    END { if (keep) flush() }' "$1"
}
if [ ${#failed[@]} -gt 0 ]; then
  recap=$(failure_lines build/win64-tests.log "Windows x86_64"
    failure_lines build/i686-tests.log "Windows i686"
    failure_lines build/side-tests.log "native or fuzz")
  [ -z "$recap" ] || printf '== what the failed tests printed\n%s\n' "$recap"
fi
printf '# %s\n' "${times[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds and tests passed"
