#!/usr/bin/env bash
# Tests tools/wine-check.sh. On both Wines: the check passes, also when the program's host
# process is killed after its last step (what a loaded machine does to a host slow to go), and
# fails when a step fails. On the 32-bit Wine: a scratch copy of its sysroot (hard links) with
# FreeType removed must fail the check with a message naming the library, both by the library
# list and by the program's own glyph step; the whole sysroot must pass.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pusher-wine-check-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
failures=0
expect() {  # NAME WANTED_STATUS PATTERN COMMAND...: the command's status and output
  local name=$1 wanted=$2 pattern=$3 output status
  shift 3
  output=$("$@" 2>&1); status=$?
  if { [ "$wanted" = 0 ] && [ "$status" = 0 ]; } || { [ "$wanted" != 0 ] && [ "$status" != 0 ]; }; then
    if grep -q -- "$pattern" <<< "$output"; then echo "ok: $name"; return; fi
  fi
  echo "FAILED: $name (status $status, wanted $wanted and \"$pattern\"):"; echo "$output" | sed 's/^/  /'
  failures=$((failures + 1))
}
cp -al "$PUSHER_WINE32_SYSROOT" "$scratch/sysroot" || { echo "cannot copy the sysroot"; exit 1; }
cases=0
for arch in 64 32; do
  run_only=(env PUSHER_WINE32_SYSROOT="$scratch/sysroot" PUSHER_WINE_CHECK_RUN_ONLY=1)
  expect "$arch-bit: an intact Wine passes" 0 "steps ok" "${run_only[@]}" bash "$here/wine-check.sh" "$arch"
  expect "$arch-bit: the program's host killed after its last step passes" 0 "steps ok" \
    "${run_only[@]}" PUSHER_WINE_CHECK_SIMULATE=host-killed-after-steps bash "$here/wine-check.sh" "$arch"
  expect "$arch-bit: a failed step fails the check" 1 "a step made to fail" \
    "${run_only[@]}" PUSHER_WINE_CHECK_SIMULATE=failed-step bash "$here/wine-check.sh" "$arch"
  cases=$((cases + 3))
done
rm -f "$scratch"/sysroot/usr/lib/i386-linux-gnu/libfreetype.so.6*
expect "FreeType hidden: the library list names it" 1 "libfreetype.so.6 (Debian's i386 package libfreetype6)" \
  env PUSHER_WINE32_SYSROOT="$scratch/sysroot" bash "$here/wine-check.sh" 32
expect "FreeType hidden: the program's glyph step fails, Wine names FreeType" 1 "Wine: Wine cannot find the FreeType" \
  env PUSHER_WINE32_SYSROOT="$scratch/sysroot" PUSHER_WINE_CHECK_RUN_ONLY=1 bash "$here/wine-check.sh" 32
echo "$(( cases + 2 - failures )) passed, $failures failed"
[ "$failures" = 0 ]
