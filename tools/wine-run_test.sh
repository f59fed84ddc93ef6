#!/usr/bin/env bash
# Tests how tools/wine-run.sh judges a Windows test program's end, under both Wines, with a
# stand-in test program (tools/wine_run_probe.c) that ends, or has its host process killed, in
# each way a real test can:
#   - a test killed partway (SIGKILL as the out-of-memory killer sends it, SIGTERM, a kill from
#     outside) fails, although Wine records exit code 0 for a process whose host vanished;
#   - a test that ended well passes even when its host side is killed, or aborts, on its way
#     out (a loaded machine); a host side that crashes (status 139) stays a failure;
#   - a file that is no program fails at once.
# A stand-in `wine` first on PATH runs the real one and then ends with a chosen status, as the
# run's own host side does when it is killed on its way out.
#   bash tools/wine-run_test.sh [64] [32]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
arches=("$@")
[ ${#arches[@]} -gt 0 ] || arches=(64 32)
scratch=$(mktemp -d "${TMPDIR:-/tmp}/pusher-wine-run-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
passed=0
failures=0
source "$here/env.sh"
real_path=$PATH

# The stand-in wine: the real one, then PUSHER_FAKE_HOST_STATUS if that is set.
mkdir -p "$scratch/fake"
cat > "$scratch/fake/wine" <<'FAKE'
#!/usr/bin/env bash
PATH=${PATH#*:} wine "$@"
status=$?
exit "${PUSHER_FAKE_HOST_STATUS:-$status}"
FAKE
chmod +x "$scratch/fake/wine"

verdict() {  # NAME WANTED(pass|fail|CODE) STATUS OUTPUT
  local name=$1 wanted=$2 status=$3 output=$4 ok=
  case $wanted in
    pass) [ "$status" = 0 ] && ok=1 ;;
    fail) [ "$status" != 0 ] && ok=1 ;;
    *) [ "$status" = "$wanted" ] && ok=1 ;;
  esac
  if [ -n "$ok" ]; then
    echo "ok: $name (status $status)"; passed=$((passed + 1))
  else
    echo "FAILED: $name: status $status, wanted $wanted; output:"; echo "$output" | sed 's/^/  /'
    failures=$((failures + 1))
  fi
}

run_case() {  # ARCH NAME WANTED MARKER(1|"") HOST_STATUS(""|N) PROBE_ARGS...
  local arch=$1 name=$2 wanted=$3 marker=$4 host=$5 output status
  shift 5
  # The 32-bit Wine's folder already on PATH, so that tools/env.sh puts nothing before the stand-in.
  local path="$scratch/fake:$real_path"
  [ "$arch" = 32 ] && path="$scratch/fake:$PUSHER_CACHE/wine32/bin:$real_path"
  output=$(PATH=$path PUSHER_WINE_ARCH=$arch PUSHER_EXPECT_END_MARKER=$marker \
    PUSHER_FAKE_HOST_STATUS=$host timeout 300 bash "$here/wine-run.sh" "$probe" "$@" 2>&1)
  status=$?
  verdict "$arch-bit: $name" "$wanted" "$status" "$output"
}

# A kill from outside partway, as the out-of-memory killer's: the probe says its host's pid and
# waits; if the kill were missed it would end well and the case would fail.
outside_kill_case() {  # ARCH
  local arch=$1 log="$scratch/outside-$1.log" pid status host_pid=
  PUSHER_WINE_ARCH=$arch PUSHER_EXPECT_END_MARKER=1 timeout 900 bash "$here/wine-run.sh" "$probe" wait > "$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do  # the probe's own progress: its line, however slow the start
    host_pid=$(sed -n 's/^host pid \([0-9]*\).*/\1/p' "$log")
    [ -n "$host_pid" ] && break
    sleep 0.2
  done
  [ -n "$host_pid" ] && kill -KILL "$host_pid"
  wait "$pid"
  status=$?
  verdict "$arch-bit: killed from outside partway (SIGKILL, as the out-of-memory killer sends it)" fail "$status" "$(cat "$log")"
}

# A program file that cannot start (not an executable) is reported at once, as the launcher's
# own failure: only Wine's internal start error is tried again.
damaged_case() {  # ARCH
  local arch=$1 damaged="$scratch/damaged-$1.exe" output status
  printf 'MZ this is no program' > "$damaged"
  output=$(PUSHER_WINE_ARCH=$arch timeout 300 bash "$here/wine-run.sh" "$damaged" 2>&1)
  status=$?
  if [[ $output != *"cannot start the program"* ]] || [[ $output == *"starting it again"* ]]; then status="$status, its lines not the launcher's refusal"; fi
  verdict "$arch-bit: a file that is no program fails at once" 2 "$status" "$output"
}

for arch in "${arches[@]}"; do
  if [ "$arch" = 32 ]; then triplet=i686-w64-mingw32; else triplet=x86_64-w64-mingw32; fi
  probe="$scratch/wine_run_probe-$arch.exe"
  if ! "$triplet-gcc-posix" -O1 -static -o "$probe" "$here/wine_run_probe.c"; then
    echo "FAILED: the $arch-bit probe does not build"; failures=$((failures + 1)); continue
  fi
  # Name                                                     wanted marker host   probe
  run_case "$arch" "a test that ends well"                      pass   1      ""     end 0
  run_case "$arch" "a test that fails keeps its code"           3      1      ""     end 3
  run_case "$arch" "a test that returns 0 short of its end"     fail   1      ""     no-end
  run_case "$arch" "killed partway by SIGKILL"                  fail   1      ""     kill 9
  run_case "$arch" "killed partway by SIGTERM"                  fail   1      ""     kill 15
  outside_kill_case "$arch"
  damaged_case "$arch"
  run_case "$arch" "ended well, its host killed on its way out" pass   1      ""     end-then-kill
  run_case "$arch" "ended well, the run's host side killed on its way out (137)" pass 1 137 end 0
  run_case "$arch" "ended well, the run's host side aborted on its way out (134)" pass 1 134 end 0
  run_case "$arch" "killed partway, then the run's host side killed too (137)" fail 1 137 kill 9
  run_case "$arch" "a failed test whose run's host side is killed keeps failing" 3 1 137 end 3
  run_case "$arch" "ended well but the run's host side crashed (139)" fail 1 139 end 0
  # A program run by hand promises no marker: its own exit code, as Wine reports it.
  run_case "$arch" "a program run by hand: its exit code"       5      ""     ""     end 5
done
echo "$passed passed, $failures failed"
[ "$failures" = 0 ]
