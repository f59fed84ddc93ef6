#!/usr/bin/env bash
# Installs what is missing, builds every configuration and runs all tests:
#   native (gcc, ASan + UBSan), fuzz targets (clang libFuzzer, bounded runs),
#   benchmarks (ratios; a benchmark whose sides disagree fails), Windows i686 (build only) and
#   Windows x86_64 (tests, then the graphics benchmarks, under Wine inside Xvfb).
set -uo pipefail
cd "$(dirname "$0")/.."
here=$PWD/tools
bash tools/setup.sh || exit 1
source tools/env.sh
jobs=$(nproc)
failed=()
t0=$(date +%s)
stage() { echo; echo "==== $1 ($(( $(date +%s) - t0 )) s)"; }

build() {  # build PRESET
  cmake --preset "$1" > "build/$1.configure.log" 2>&1 || { cat "build/$1.configure.log"; return 1; }
  rm -f "build/$1.configure.log"
  cmake --build --preset "$1" -j "$jobs"
}

stage "layers: no file includes a header of a layer above its own"
bash tools/check_layers.sh || failed+=("layers")

stage "build: native, fuzz, bench, Windows i686, Windows x86_64"
mkdir -p build
for p in native fuzz bench win32 win64; do
  build "$p" > "build/$p.log" 2>&1 || { failed+=("build $p"); echo "build $p FAILED:"; tail -n 60 "build/$p.log"; }
done

if [[ ! " ${failed[*]} " =~ " build native " ]]; then
  stage "tests: native under ASan + UBSan"
  ctest --preset native -j "$jobs" || failed+=("native tests")
fi
if [[ ! " ${failed[*]} " =~ " build fuzz " ]]; then
  stage "fuzz targets: bounded runs over their seeds"
  ctest --preset fuzz -j "$jobs" || failed+=("fuzz")
fi
if [[ ! " ${failed[*]} " =~ " build bench " ]]; then
  stage "benchmarks (ratios against baselines measured in the same run)"
  found=0
  for b in build/bench/bench_*; do
    [ -f "$b" ] && [ -x "$b" ] || continue
    found=$((found + 1))
    "$b" || failed+=("$(basename "$b")")
  done
  [ "$found" -gt 0 ] || { echo "no benchmark programs in build/bench"; failed+=("benchmarks (none found)"); }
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
  stage "benchmarks: Windows x86_64 under Wine (Direct3D and GDI need the display)"
  mkdir -p build/win64/benchrun
  found=0
  for b in build/win64/bench_*.exe; do
    [ -f "$b" ] || continue
    found=$((found + 1))
    ( cd build/win64/benchrun &&
      xvfb-run -a -s "-screen 0 1920x1080x24" bash "$here/wine-run.sh" "../$(basename "$b")" ) || failed+=("$(basename "$b")")
  done
  [ "$found" -gt 0 ] || { echo "no benchmark programs in build/win64"; failed+=("Windows benchmarks (none found)"); }
fi

stage "done"
if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all builds and tests passed"
