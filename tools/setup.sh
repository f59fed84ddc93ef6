#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (as root) and prepares
# the cross-built libraries and the Wine prefix. Safe to run again: every step checks
# first and does nothing when its result is already there. PUSHER_JOBS=N keeps the library
# builds to N compilers at once (tools/build-deps.sh; default: the core count).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"

step_start=0
step() { step_start=$(date +%s); echo "== setup: $1"; }
done_step() { echo "   ($(( $(date +%s) - step_start )) s)"; }
fail() { echo "setup FAILED: $1" >&2; echo "retry with: bash tools/setup.sh" >&2; exit 1; }

packages=(
  g++  # the native and bench configurations (ASan + UBSan tests, benchmarks)
  g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
  wine wine64 xvfb xauth xdotool x11-utils libgl1-mesa-dri
  cmake ninja-build nasm pkg-config make autoconf automake libtool dpkg-dev
  libz-mingw-w64-dev doctest-dev
  clang libclang-rt-14-dev
  clang-format  # tools/check_format.sh, the layout check of the test command
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libtheora-dev libpixman-1-dev
  fonts-ipafont-gothic
  locales  # localedef and the ja_JP definition: the Wine runs' UTF-8 locale (wine-prefix.sh)
  liblz4-dev  # LZ4, the byte-LZ baseline of the engine LZ benchmark
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  pulseaudio  # the Windows sound tests: a per-run null sink with a real-time play cursor
  lame  # the MP3 decoding test under Wine encodes its fixture with it
  patchelf  # the 32-bit Wine's programs start with its own loader (wine32-setup.sh)
  python3  # tools/xwd_to_png.py: the play command's screenshots of its demonstration
)

step "apt packages"
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "   installing: ${missing[*]}"
  apt-get update -q || fail "apt-get update"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || fail "apt-get install ${missing[*]}"
else
  echo "   all present"
fi
done_step

# The libraries build (busy cores) beside the Wine steps (mostly unpacking and waiting on
# Wine's start); the 32-bit Wine fetches through an apt of its own, which takes no lock of
# the system's.
step "cross-built libraries (zlib from Debian; png, jpeg, ogg, vorbis, theora from source), beside the Wine prefixes"
deps_log=$(mktemp "${TMPDIR:-/tmp}/pusher-deps.XXXXXX")
( s=$(date +%s); bash "$here/build-deps.sh" && echo "   (the libraries: $(( $(date +%s) - s )) s)" ) > "$deps_log" 2>&1 &
deps_pid=$!
deps_done() {  # waits for the libraries and shows their output; false when their build failed
  local status=0
  wait "$deps_pid" || status=1
  echo "== setup: the cross-built libraries"
  cat "$deps_log"
  rm -f "$deps_log"
  return $status
}
wine_step() {  # MESSAGE COMMAND...: a Wine step; on failure the libraries end first, then the set-up
  local message=$1
  shift
  "$@" && return 0
  deps_done
  fail "$message"
}

echo "== setup: Wine prefix ($WINEPREFIX)"
wine_step "preparing the Wine prefix" bash "$here/wine-prefix.sh"
echo "== setup: 32-bit Wine for the i686 programs, and its prefix"
wine_step "preparing the 32-bit Wine" bash "$here/wine32-setup.sh"
wine_step "preparing the 32-bit Wine prefix" env PUSHER_WINE_ARCH=32 bash "$here/wine-prefix.sh"
echo "   (the Wine steps: $(( $(date +%s) - step_start )) s)"
deps_done || fail "cross-building the libraries (see the output above)"
done_step

# The test command runs the checks itself, beside its builds (PUSHER_SETUP_WINE_CHECK=later),
# and runs no Windows test when one fails.
if [ "${PUSHER_SETUP_WINE_CHECK:-now}" != later ]; then
  step "each Wine starts a window, a Direct3D device and a font (tools/wine-check.sh)"
  bash "$here/wine-check.sh" 64 || fail "the 64-bit Wine check (its message above)"
  bash "$here/wine-check.sh" 32 || fail "the 32-bit Wine check (its message above)"
  done_step
fi
echo "== setup: done"
