#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own.
#
# The engine's layers, lowest first (a folder may include its own layer and
# those below; folders on one line are siblings and may not include each other):
#   core
#   file
#   image
#   software
#   graphics
#   font model sound network
#   movie input          (a movie plays its sound; text input draws with fonts)
#   app
# engine/api holds only declarations: it includes nothing but itself, and any
# layer may include it. engine/game_engine.h includes only engine/api. The game
# includes only engine/game_engine.h and engine/api.
set -uo pipefail
cd "$(dirname "$0")/.."

declare -A rank=(
  [core]=0 [file]=1 [image]=2 [software]=3 [graphics]=4
  [font]=5 [model]=5 [sound]=5 [network]=5
  [movie]=6 [input]=6
  [app]=7
)
status=0
fail() { echo "layers: $1"; status=1; }

while IFS= read -r -d '' file; do
  from=${file#engine/}
  from=${from%%/*}
  [[ $file == engine/game_engine.h ]] && from=game_engine
  while IFS=: read -r line target; do
    to=${target#engine/}
    to=${to%%/*}
    case $from in
      api)
        [[ $to == api ]] || fail "$file:$line includes $target (the public headers include only each other)" ;;
      game_engine)
        [[ $to == api ]] || fail "$file:$line includes $target (the public header includes only engine/api)" ;;
      *)
        [[ $to == api ]] && continue
        if [[ -z ${rank[$from]+x} ]]; then fail "$file: folder engine/$from is in no layer"; continue; fi
        if [[ -z ${rank[$to]+x} ]]; then fail "$file:$line includes $target, in no layer"; continue; fi
        if (( rank[$to] > rank[$from] )); then
          fail "$file:$line includes $target (engine/$to is above engine/$from)"
        elif (( rank[$to] == rank[$from] )) && [[ $to != "$from" ]]; then
          fail "$file:$line includes $target (engine/$to and engine/$from are siblings)"
        fi ;;
    esac
  done < <(grep -noE '^\s*#\s*include\s*"engine/[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"(engine\/[^"]+)"/\1:\2/')
done < <(find engine -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \) -print0)

while IFS= read -r -d '' file; do
  while IFS=: read -r line target; do
    [[ $target == engine/game_engine.h || $target == engine/api/* ]] ||
      fail "$file:$line includes $target (the game uses only engine/game_engine.h and engine/api)"
  done < <(grep -noE '^\s*#\s*include\s*"engine/[^"]+"' "$file" | sed -E 's/^([0-9]+):.*"(engine\/[^"]+)"/\1:\2/')
done < <(find game -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

(( status == 0 )) && echo "layers: every include goes to the same layer or one below"
exit $status
