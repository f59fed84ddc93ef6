#!/usr/bin/env bash
# Long fuzzing: runs every fuzz target for SECONDS each (a few at once) over a corpus kept
# outside the work tree, then prints a table: target, inputs run, coverage, result.
#   bash tools/fuzz.sh SECONDS [TARGET...]
# PUSHER_FUZZ_JOBS targets run at once (default 3). Kept in $PUSHER_CACHE/fuzz/:
#   corpus/<target>    the growing corpus, reused by the next run
#   findings/<target>  inputs that crashed, leaked or timed out
#   new/<target>       inputs of this run that reach code the committed seeds do not,
#                      minimised: copy them to tests/fuzz/corpus/<target>/ to keep them
#   logs/<target>.log  libFuzzer's output
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
  echo "usage: bash tools/fuzz.sh SECONDS [TARGET...]" >&2
  exit 2
fi
shift
bash tools/setup.sh > /dev/null || { echo "set-up failed: run bash tools/setup.sh" >&2; exit 1; }
source tools/env.sh
cmake --preset fuzz > /dev/null && cmake --build --preset fuzz -j "$(nproc)" > /dev/null \
  || { echo "building the fuzz targets failed" >&2; exit 1; }

root="$PUSHER_CACHE/fuzz"
build=$PWD/build/fuzz
jobs=${PUSHER_FUZZ_JOBS:-3}
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for t in "$build"/fuzz_*; do [ -x "$t" ] && targets+=("$(basename "$t")"); done
fi

run_one() {  # TARGET
  local t=$1 seeds=$PWD/tests/fuzz/corpus/$1
  mkdir -p "$root/corpus/$t" "$root/findings/$t" "$root/logs"
  local log="$root/logs/$t.log" dirs=("$root/corpus/$t")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$build/$t" -max_total_time="$seconds" -rss_limit_mb=2048 -malloc_limit_mb=128 -timeout=8 \
    -print_final_stats=1 -artifact_prefix="$root/findings/$t/" "${dirs[@]}" > "$log" 2>&1
  echo $? > "$root/logs/$t.status"
  # The new inputs: a merge of the corpus into a copy of the seeds keeps only those that
  # add coverage to them.
  local merged="$root/merge/$t"
  rm -rf "$merged" "$root/new/$t"
  mkdir -p "$merged" "$root/new/$t"
  [ -d "$seeds" ] && cp "$seeds"/* "$merged"/ 2>/dev/null
  "$build/$t" -merge=1 -rss_limit_mb=2048 -malloc_limit_mb=128 -timeout=8 "$merged" "$root/corpus/$t" > "$root/logs/$t.merge.log" 2>&1
  for f in "$merged"/*; do
    [ -f "$f" ] || continue
    [ -d "$seeds" ] && [ -f "$seeds/$(basename "$f")" ] && continue
    cp "$f" "$root/new/$t/"
  done
  rm -rf "$merged"
}

echo "fuzzing ${#targets[@]} targets for $seconds s each, $jobs at once (corpus in $root/corpus)"
running=0
for t in "${targets[@]}"; do
  [ -x "$build/$t" ] || { echo "no such target: $t" >&2; exit 2; }
  nice -n 10 bash -c "$(declare -f run_one); root='$root' build='$build' seconds='$seconds'; run_one '$t'" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '\n%-22s %12s %9s %6s  %s\n' target execs coverage new result
for t in "${targets[@]}"; do
  log="$root/logs/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | awk '{print $2}' | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | awk '{print $2}')
  status=$(cat "$root/logs/$t.status" 2>/dev/null || echo 1)
  new=$(find "$root/new/$t" -type f 2>/dev/null | wc -l)
  if [ "$status" = 0 ]; then
    result=ok
  else
    failed=1
    what=$(grep -m1 -oE 'ERROR: [A-Za-z]+: [a-z-]+|ERROR: libFuzzer: [a-z-]+|engine heap: .*|ALARM: .*' "$log" || true)
    result="FAILED (${what:-exit $status}; see $log and $root/findings/$t)"
  fi
  printf '%-22s %12s %9s %6s  %s\n' "$t" "${execs:-?}" "${cov:-?}" "$new" "$result"
done
exit $failed
