#!/usr/bin/env bash
# Fails when a file includes a header of a layer above its own (tools/layers.txt, lowest
# first). engine/api holds only declarations: it includes nothing but itself, and any
# layer may include it. engine/game_engine.h includes only engine/api. The game includes
# only engine/game_engine.h and engine/api. One grep over the tree, one awk over its lines.
# testing/<layer>/ (the test hooks and their libraries) keeps the same order. Test hooks stay
# out of production: no source of engine/, game/ or tools/ includes a *_testing.h or names a
# ...ForTest(ing) hook. Graphics names no movie decoder: a movie reaches a graphic only as
# its frame source (engine/graphics/graph_frame_source.h).
set -uo pipefail
cd "$(dirname "$0")/.."

hooks=$(grep -rnE --include='*.h' --include='*.cpp' --include='*.c' --exclude='*_testing.h' --exclude-dir=testing \
  -e '^\s*#\s*include\s*"[^"]*_testing\.h"' -e '[A-Za-z0-9_]ForTest(ing)?\b' engine game tools)
if [ -n "$hooks" ]; then
  printf '%s\n' "$hooks" | sed 's/^/layers: a test hook in production code: /'
  hooks_failed=1
else
  hooks_failed=0
fi

# DirectShow headers and interfaces, the movie overlay's DirectDraw surface, Theora and Ogg
# calls, the movie record.
decoders=$(grep -rniE --include='*.h' --include='*.cpp' --include='*.c' \
  -e 'dshow\.h|directshow|\bI(GraphBuilder|MediaControl|MediaSeeking|MediaEvent[a-z]*|BasicAudio|BaseFilter|FilterGraph|MediaSample|Pin)\b' \
  -e 'IDirectDrawSurface|theora|\bth_[a-z]|\bogg_|MovieRecord' engine/graphics testing/graphics)
if [ -n "$decoders" ]; then
  printf '%s\n' "$decoders" | sed 's/^/layers: graphics names a movie decoder: /'
  decoders_failed=1
else
  decoders_failed=0
fi

grep -rnoE --include='*.h' --include='*.cpp' --include='*.c' '^\s*#\s*include\s*"(engine|testing)/[^"]+"' engine game testing |
  awk -v layers=tools/layers.txt '
    BEGIN {
      rank = 0
      while ((getline line < layers) > 0) {
        if (line ~ /^#/ || line ~ /^[[:space:]]*$/) continue
        n = split(line, names, /[[:space:]]+/)
        for (i = 1; i <= n; i++) if (names[i] != "") layer[names[i]] = rank
        rank++
      }
      status = 0
    }
    function fail(text) { print "layers: " text; status = 1 }
    {
      split($0, part, ":")
      file = part[1]; at = part[2]
      target = $0; sub(/^[^"]*"/, "", target); sub(/".*$/, "", target)
      to = target; sub(/^(engine|testing)\//, "", to); sub(/\/.*$/, "", to)
      where = file ":" at " includes " target
      if (file ~ /^game\//) {
        if (target != "engine/game_engine.h" && to != "api") fail(where " (the game uses only engine/game_engine.h and engine/api)")
        next
      }
      if (file == "engine/game_engine.h") {
        if (to != "api") fail(where " (the public header includes only engine/api)")
        next
      }
      from = file; sub(/^(engine|testing)\//, "", from); sub(/\/.*$/, "", from)
      if (from == "api") {
        if (to != "api") fail(where " (the public headers include only each other)")
        next
      }
      if (to == "api") next
      if (!(from in layer)) { fail(file ": folder engine/" from " is in no layer"); next }
      if (!(to in layer)) { fail(where ", in no layer"); next }
      if (layer[to] > layer[from]) fail(where " (engine/" to " is above engine/" from ")")
      else if (layer[to] == layer[from] && to != from) fail(where " (engine/" to " and engine/" from " are siblings)")
    }
    END {
      if (status == 0) print "layers: every include goes to the same layer or one below"
      exit status
    }'
layers_failed=$?
[ "$hooks_failed" = 0 ] && echo "layers: no production source includes a testing header or calls a test hook"
[ "$decoders_failed" = 0 ] && echo "layers: graphics names no movie decoder"

# A layer's mutable globals (an extern non-const variable declared in a header under
# engine/<layer>/) are named only in engine/<layer>/ and testing/<layer>/: other layers get
# values through calls, and tests reach the state through the layer's testing library.
# Left out: lookup tables filled once before anything reads them (read only afterwards; the
# drawing kernels index them directly), and a file defining a variable of the same name
# itself (a program's own global, as the name-clash tests do). One grep for the
# declarations, one over the tree for the names.
shared_tables=" MemImgScaleTable MemImgSignedScaleTable MemImgSixBitBlendTable MemImgGateTable SineTable "
declared=$(grep -rnE --include='*.h' '^[[:space:]]*extern[[:space:]]+[A-Za-z_]' engine |
  grep -vE 'extern[[:space:]]+("C"|const[[:space:]]|constexpr[[:space:]])' |
  grep -vE '\(' |
  sed -E 's/^engine\/([^/:]+)\/[^:]*:[0-9]+:.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)[[:space:]]*(\[[^;]*)?;.*$/\2 \1/' |
  while read -r name layer; do
    case "$shared_tables" in *" $name "*) continue ;; esac
    [ "$layer" = api ] || echo "$name $layer"
  done)
globals_failed=0
if [ -n "$declared" ]; then
  names=$(printf '%s\n' "$declared" | cut -d' ' -f1 | sort -u | paste -sd'|')
  grep -rnwE --include='*.h' --include='*.cpp' --include='*.c' "$names" engine game testing tests tools |
    awk -v declared="$declared" '
      BEGIN {
        n = split(declared, lines, "\n")
        for (i = 1; i <= n; i++) { split(lines[i], f, " "); owner[f[1]] = f[2] }
        status = 0
      }
      {
        file = $0; sub(/:.*/, "", file)
        text = $0; sub(/^[^:]*:[0-9]+:/, "", text)
        at = $0; sub(/^[^:]*:/, "", at); sub(/:.*/, "", at)
        from = ""
        if (file ~ /^(engine|testing)\//) { from = file; sub(/^(engine|testing)\//, "", from); sub(/\/.*$/, "", from) }
        rest = text
        while (match(rest, /[A-Za-z_][A-Za-z0-9_]*/)) {
          word = substr(rest, RSTART, RLENGTH); rest = substr(rest, RSTART + RLENGTH)
          if (!(word in owner) || from == owner[word]) continue
          # A file-scope definition of the same name: the file names its own variable.
          if (text ~ ("^[A-Za-z_][A-Za-z0-9_:<>]*[* ]([^(]*[ ,*])?" word "[ \t]*(=|;|,|\\[)")) { own[file SUBSEP word] = 1; continue }
          if ((file SUBSEP word) in own) continue
          hits[++count] = file ":" at " names " word " (a global of engine/" owner[word] ")"
          hitKey[count] = file SUBSEP word
        }
      }
      END {
        for (i = 1; i <= count; i++) if (!(hitKey[i] in own)) { print "layers: " hits[i]; status = 1 }
        if (status == 0) print "layers: every layer'"'"'s mutable globals are named only in its own folder and its testing library"
        exit status
      }'
  globals_failed=$?
fi
exit $((layers_failed | hooks_failed | decoders_failed | globals_failed))
