#!/usr/bin/env bash
# Installs a built engine to a temporary prefix and builds tests/package against
# it with find_package(CoinPusherEngine) alone.
#   bash tools/package_test.sh BUILD_DIR [TOOLCHAIN_FILE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
toolchain=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > "$work/install.log" || { cat "$work/install.log"; exit 1; }
args=(-S tests/package -B "$work/build" -DCoinPusherEngine_DIR="$work/prefix/lib/cmake/CoinPusherEngine")
[ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/$toolchain")
cmake "${args[@]}" > "$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" > "$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
ls "$work/build"/package_user* > /dev/null
echo "package: a program built against the installed engine"
