#!/usr/bin/env bash
# Checks one of the project's Wines before any test runs: a window, a Direct3D 9 device that
# clears and presents, and TrueType glyphs (Latin and Japanese), with a small program built
# for it (tools/wine_check.c); for the 32-bit Wine first that its libraries are all in its
# sysroot. Stops with one message naming what is missing, instead of letting every test fail
# with the same cause.
#   bash tools/wine-check.sh 64|32
# PUSHER_WINE32_SYSROOT checks another 32-bit sysroot (the check's own test hides a library in
# a scratch copy); PUSHER_WINE_CHECK_RUN_ONLY=1 skips the library list and always runs the
# program (a pass is otherwise kept, see below).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arch=${1:-64}
case $arch in
  32) export PUSHER_WINE_ARCH=32; triplet=i686-w64-mingw32 ;;
  64) export PUSHER_WINE_ARCH=64; triplet=x86_64-w64-mingw32 ;;
  *) echo "usage: wine-check.sh 64|32" >&2; exit 2 ;;
esac
source "$here/env.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$arch"
fi
fail() {
  echo "wine check ($arch-bit Wine, prefix $WINEPREFIX) FAILED:" >&2
  printf '  %s\n' "$@" >&2
  if [ "$arch" = 32 ]; then
    echo "  to unpack the 32-bit Wine anew: rm $PUSHER_CACHE/wine32/sysroot.stamp; bash tools/setup.sh" >&2
  else
    echo "  to make the prefix anew: rm -rf $WINEPREFIX; bash tools/setup.sh" >&2
  fi
  exit 1
}

# What the 32-bit Wine loads at run time, by the name the loader looks for, with the i386
# package that brings it (tools/wine32-setup.sh unpacks them).
if [ "$arch" = 32 ] && [ "${PUSHER_WINE_CHECK_RUN_ONLY:-0}" != 1 ]; then
  sysroot=$PUSHER_WINE32_SYSROOT
  missing=()
  for entry in libc.so.6:libc6 libfreetype.so.6:libfreetype6 libfontconfig.so.1:libfontconfig1 \
    libGL.so.1:libgl1 libGLX_mesa.so.0:libglx-mesa0 dri/swrast_dri.so:libgl1-mesa-dri libX11.so.6:libx11-6 \
    libXext.so.6:libxext6 libXrender.so.1:libxrender1 libXrandr.so.2:libxrandr2 libXi.so.6:libxi6 \
    libpulse.so.0:libpulse0 libasound.so.2:libasound2 libgstreamer-1.0.so.0:libgstreamer1.0-0 \
    libgnutls.so.30:libgnutls30 wine/i386-unix/ntdll.so:libwine; do
    name=${entry%%:*}
    found=
    for dir in $PUSHER_WINE32_LIBDIRS; do
      [ -e "$sysroot/$dir/$name" ] && { found=1; break; }
    done
    [ -n "$found" ] || missing+=("$name (Debian's i386 package ${entry#*:})")
  done
  [ -x "$sysroot/usr/lib/wine/wine" ] || missing+=("usr/lib/wine/wine (Debian's i386 package wine32)")
  [ ${#missing[@]} -eq 0 ] || fail "missing from the 32-bit sysroot $sysroot:" "${missing[@]}"
fi

# The program, built once for each compiler and source.
program=$(cached_windows_program "$triplet" "$here/wine_check.c" -lgdi32 -luser32) \
  || fail "the check program does not build with $triplet-gcc-posix"

# A pass is kept for the same program, Wine, prefix and road: the set-up runs before every test
# run, and the program costs most of a minute under the emulator.
passed="$PUSHER_CACHE/wine-check/passed-$arch"
pass_key=$( { echo "$program"; [ "$arch" = 32 ] && { echo "$PUSHER_WINE32_SYSROOT";
  cat "$PUSHER_CACHE/wine32/sysroot.stamp" "$PUSHER_CACHE/wine32/road" 2>/dev/null; };
  stat -c %Y "$WINEPREFIX/.pusher-ready-v2" 2>/dev/null; } | sha256sum | cut -c1-16)
if [ "${PUSHER_WINE_CHECK_RUN_ONLY:-0}" != 1 ] && [ "$(cat "$passed" 2>/dev/null)" = "$pass_key" ]; then
  echo "   wine check ($arch-bit): passed before with this Wine and prefix"
  exit 0
fi
out=$(mktemp "${TMPDIR:-/tmp}/pusher-wine-check.XXXXXX")
trap 'rm -f "$out"' EXIT
# No wineserver is killed or waited for: a program the user has open in the prefix goes on.
# The verdict is what the program did, its steps and the exit code Windows recorded with its end
# marker, not how its host side went: on a loaded machine that can be killed on its way out
# after the last step (tools/wine-run.sh).
PUSHER_EXPECT_END_MARKER=1 WINEDEBUG=err+all timeout 600 bash "$here/wine-run.sh" "$program" > "$out" 2>&1
status=$?
if [ "$status" != 0 ] || grep -q "^FAILED" "$out"; then
  lines=()
  while IFS= read -r line; do lines+=("$line"); done < <(grep -E "^FAILED" "$out")
  # Wine's own word on what it could not load, where it gave one.
  while IFS= read -r line; do lines+=("Wine: $line"); done < <(grep -iE "cannot find|cannot open shared|not found|error while loading" "$out" | sort -u | head -n 5)
  [ ${#lines[@]} -gt 0 ] || lines=("the check program ended with status $status; Wine's output:" "$(tail -n 5 "$out")")
  fail "${lines[@]}"
fi
echo "   wine check ($arch-bit): $(grep -c '^ok' "$out") steps ok"
[ "${PUSHER_WINE_CHECK_RUN_ONLY:-0}" = 1 ] || { mkdir -p "$(dirname "$passed")" && echo "$pass_key" > "$passed"; }
