#!/usr/bin/env bash
# Self-test of tools/check_layers.sh's rule on layers' mutable globals: a table of small
# trees built in a scratch folder, each with the result the check must give.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The owner layer's files, in every tree: a mutable global, a constant and a C entry.
base() {
  rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/tools" "$scratch/tree/engine/graphics" "$scratch/tree/testing/graphics" "$scratch/tree/game" "$scratch/tree/tests"
  cp "$here/check_layers.sh" "$here/layers.txt" "$scratch/tree/tools/"
  printf 'namespace ns {\nextern int g_state[4];\n}\nextern const int kLimit;\nextern "C" int EntryPoint();\n' > "$scratch/tree/engine/graphics/state.h"
  printf '#include "engine/graphics/state.h"\nint ns::g_state[4];\nint Read() { return ns::g_state[0]; }\n' > "$scratch/tree/engine/graphics/state.cpp"
  printf '#include "engine/graphics/state.h"\nint& TestState() { return ns::g_state[0]; }\n' > "$scratch/tree/testing/graphics/state_testing.cpp"
}

# path | content | expected exit (0 passes, 1 fails)
cases=(
  "engine/graphics/more.cpp|int Twice() { return 2 * ns::g_state[1]; }|0"
  "engine/font/font.cpp|int Peek() { return ns::g_state[0]; }|1"
  "engine/model/model.h|inline int Peek() { return ns::g_state[0]; }|1"
  "testing/font/font_testing.cpp|int Peek() { return ns::g_state[0]; }|1"
  "tests/graphics/test_state.cpp|int Peek() { return ns::g_state[0]; }|1"
  "tests/win/test_state.cpp|void Poke() { ns::g_state[2] = 1; }|1"
  "tests/smoke/test_clash.cpp|int g_state = 5;\nint Own() { return g_state; }|0"
  "engine/font/limit.cpp|int Limit() { return kLimit + EntryPoint(); }|0"
  "engine/font/words.cpp|int g_stateful = 1; // g_states and my_g_state are other names|0"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r path content expect <<< "$c"
  base
  mkdir -p "$scratch/tree/$(dirname "$path")"
  printf '%b\n' "$content" > "$scratch/tree/$path"
  out=$(bash "$scratch/tree/tools/check_layers.sh" 2>&1)
  got=$?
  [ "$got" -ne 0 ] && got=1
  if [ "$got" != "$expect" ]; then
    echo "layers self-test: $path: exit $got, expected $expect"
    printf '%s\n' "$out" | sed 's/^/    /'
    failed=1
  elif [ "$expect" = 1 ] && ! grep -q "$path:[0-9]* names g_state (a global of engine/graphics)" <<< "$out"; then
    echo "layers self-test: $path: failed without naming the use"
    printf '%s\n' "$out" | sed 's/^/    /'
    failed=1
  fi
done
[ "$failed" = 0 ] && echo "layers self-test: ${#cases[@]} trees checked as expected"
exit $failed
