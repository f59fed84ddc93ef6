#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs all tests:
#   native (gcc, ASan + UBSan), fuzz targets (clang libFuzzer, bounded runs),
#   benchmarks (ratios; a benchmark whose sides disagree fails), Windows i686 (build only) and
#   Windows x86_64 (tests, then the graphics benchmarks, under Wine inside Xvfb).
# The benchmarks run their bounded sweep here (PUSHER_BENCH=bounded: fewer, shorter rounds,
# the same checks); the full sweep is bash tools/bench.sh. Each stage prints its time.
set -uo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh || exit 1
source tools/env.sh
jobs=${PUSHER_JOBS:-$(nproc)}  # builds and test runs at once (default: the core count)
failed=()
export PUSHER_BENCH=${PUSHER_BENCH:-bounded}
t0=$(date +%s)
t_stage=$t0
stage() {  # prints the time of the stage before, then the new stage's heading
  local now
  now=$(date +%s)
  [ "$t_stage" = "$t0" ] || echo "---- $(( now - t_stage )) s"
  t_stage=$now
  echo; echo "==== $1 ($(( now - t0 )) s)"
}

build() {  # build PRESET
  cmake --preset "$1" > "build/$1.configure.log" 2>&1 || { cat "build/$1.configure.log"; return 1; }
  rm -f "build/$1.configure.log"
  cmake --build --preset "$1" -j "$lane_jobs"
}

stage "layers: no file includes a header of a layer above its own"
bash tools/check_layers.sh || failed+=("layers")

stage "build: native, fuzz, bench, Windows i686, Windows x86_64 (three lanes side by side)"
mkdir -p build
# Three lanes of builds at once, each with a third of the cores (and one more): one build's
# last long files and links overlap the others' work instead of idling the cores, without
# the memory of five full-width builds.
lane_jobs=$(( jobs / 3 + 1 ))
lanes=("native bench" "win64 win32" "fuzz")
rm -f build/failed-builds
pids=()
for lane in "${lanes[@]}"; do
  ( st=0
    for p in $lane; do
      s=$(date +%s)
      if build "$p" > "build/$p.log" 2>&1; then
        echo "# build $p: $(( $(date +%s) - s )) s"
      else
        echo "build $p FAILED:"; tail -n 60 "build/$p.log"; echo "FAILED $p" >> build/failed-builds
        st=1
      fi
    done
    exit $st ) &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
if [ -f build/failed-builds ]; then
  while read -r _ p; do failed+=("build $p"); done < build/failed-builds
  rm -f build/failed-builds
fi

if [[ ! " ${failed[*]} " =~ " build native " ]]; then
  stage "tests: native under ASan + UBSan"
  ctest --preset native -j "$jobs" || failed+=("native tests")
fi
if [[ ! " ${failed[*]} " =~ " build fuzz " ]]; then
  stage "fuzz targets: bounded runs over their seeds"
  ctest --preset fuzz -j "$jobs" || failed+=("fuzz")
fi
if [[ ! " ${failed[*]} " =~ " build bench " ]]; then
  stage "benchmarks (ratios against baselines measured in the same run; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build native || failed+=("native benchmarks")
fi
if [[ ! " ${failed[*]} " =~ " build win64 " ]]; then
  stage "package: a program built against the installed Windows x86_64 engine"
  bash tools/package_test.sh build/win64 cmake/mingw-x86_64-w64-mingw32.cmake || failed+=("package")
fi
if [[ ! " ${failed[*]} " =~ " build win64 " ]]; then
  stage "tests: Windows x86_64 under Wine"
  bash tools/wine-ctest.sh build/win64 -j "$jobs" || failed+=("Windows tests")
fi
if [[ ! " ${failed[*]} " =~ " build win64 " ]]; then
  stage "benchmarks: Windows x86_64 under Wine (Direct3D and GDI need the display; $PUSHER_BENCH sweep)"
  bash tools/bench.sh --no-build windows || failed+=("Windows benchmarks")
fi

stage "done"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds and tests passed"
