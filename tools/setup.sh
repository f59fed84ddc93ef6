#!/usr/bin/env bash
# Installs everything the project needs on a Debian 12 machine (as root) and prepares
# the cross-built libraries and the Wine prefix. Safe to run again: every step checks
# first and does nothing when its result is already there.
#   bash tools/setup.sh [packages|libraries|wine]
# Given a part, only that part: the apt packages; the cross-built libraries; the Wine prefixes
# (the test command runs the last two side by side with its builds, after the first).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
part=${1:-all}
case $part in
  all|packages|libraries|wine) ;;
  *) echo "usage: bash tools/setup.sh [packages|libraries|wine]" >&2; exit 2 ;;
esac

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

if [ "$part" = all ] || [ "$part" = packages ]; then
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
fi

wine_steps() {
  echo "== setup: Wine prefix ($WINEPREFIX)"
  bash "$here/wine-prefix.sh" || return 1
  echo "== setup: 32-bit Wine for the i686 programs, and its prefix"
  bash "$here/wine32-setup.sh" || return 2
  env PUSHER_WINE_ARCH=32 bash "$here/wine-prefix.sh" || return 3
}
wine_failure() {  # the message of wine_steps' status
  case $1 in
    1) echo "preparing the Wine prefix" ;;
    2) echo "preparing the 32-bit Wine" ;;
    *) echo "preparing the 32-bit Wine prefix" ;;
  esac
}
case $part in
  packages) exit 0 ;;
  libraries)
    step "cross-built libraries (zlib from Debian; png, jpeg, ogg, vorbis, theora from source)"
    bash "$here/build-deps.sh" || fail "cross-building the libraries (see the output above)"
    done_step
    exit 0 ;;
  wine)
    step "the Wine prefixes"
    wine_steps || fail "$(wine_failure $?)"
    done_step
    exit 0 ;;
esac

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
# On a failure of the Wine steps the libraries end first, then the set-up.
wine_steps || { status=$?; deps_done; fail "$(wine_failure $status)"; }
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
