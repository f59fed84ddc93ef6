#!/usr/bin/env bash
# Checks what a build ships:
# - every name the engine libraries (the layers the package installs, not their test hooks)
#   define for the linker is the engine's own (namespace pusher_engine), the C++ library's, or
#   a public call of engine/api: a program's own functions and globals can then neither clash
#   with an engine internal nor silently replace one;
# - no file the package installs (the engine libraries, the decoders and zlib beside them, the
#   archive tool, the headers and the package files) names the source tree, the build folder
#   or the build cache: the compilers map those to /coinpusher... in file names and debug
#   information, for the decoders too (tools/build-deps.sh).
#   bash tools/check_shipped.sh BUILD_DIR     (its package is installed into a scratch folder)
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
source "$here/env.sh"
[ $# -eq 1 ] || { echo "usage: bash tools/check_shipped.sh BUILD_DIR" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2

# The public calls: a declaration at the start of a line of a public header.
public=$(grep -hE '^[A-Za-z_][A-Za-z0-9_ *&:<>]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(' "$root"/engine/api/*.h |
  grep -vE '^(enum|struct|using|typedef|static_assert|#)' |
  sed -E 's/^[A-Za-z_][A-Za-z0-9_ *&:<>]*[ *&]([A-Za-z_][A-Za-z0-9_]*)\(.*/\1/' | sort -u)
[ "$(printf '%s\n' "$public" | wc -l)" -gt 100 ] || { echo "shipped: the public calls were not found"; exit 1; }

nm_tool=$(sed -n 's/^CMAKE_NM:FILEPATH=//p' "$build/CMakeCache.txt")
[ -n "$nm_tool" ] || nm_tool=nm
filt_tool=${nm_tool%nm}c++filt
command -v "$filt_tool" > /dev/null || filt_tool=c++filt
libs=()
for lib in "$build"/libengine_*.a; do
  [ -f "$lib" ] || continue
  case "$lib" in *_testing.a) continue ;; esac
  libs+=("$lib")
done
[ ${#libs[@]} -gt 0 ] || { echo "shipped: no engine libraries in $build"; exit 1; }

status=0
# Itanium names: _Z, then a special prefix (vtable, typeinfo, guard, a function's local),
# then the scope: N...pusher_engine, std (St, Sa, Ss...), or a global name whose length comes
# first. i686 puts one more underscore before every name.
strays=$("$nm_tool" -g --defined-only "${libs[@]}" 2>/dev/null |
  awk -v public="$(printf '%s\n' "$public" | paste -sd' ')" '
    BEGIN { n = split(public, p, " "); for (i = 1; i <= n; i++) ok[p[i]] = 1 }
    NF < 3 { next }
    {
      name = $3
      sub(/^__odr_asan\./, "", name)                    # the sanitizer build marks each global twice
      if (name ~ /^__Z/) name = substr(name, 2)
      if (name ~ /^\./ || name ~ /^_?DW\.ref\./) next  # the toolchain own references
      if (name ~ /^_?(IID|CLSID)_/) next                 # interface ids the platform headers define (selectany)
      if (name !~ /^_Z/) { print $3; next }             # a C name: a global variable or an extern "C" call
      rest = substr(name, 3)
      # The type information of a platform interface the engine implements (IUnknown...).
      if (rest ~ /^T[IS][0-9]+I[A-Z][A-Za-z0-9]*$/) next
      sub(/^(T[VIST]|GV|Th[n]?[0-9]+_|Tv[n]?[0-9]+_[n]?[0-9]+_)/, "", rest)
      sub(/^Z/, "", rest)
      if (rest ~ /^N[KVr]*(13pusher_engine|St|S[absiod]|9__gnu_cxx|10__cxxabiv1)/) next
      if (rest ~ /^(St|S[absiod])/) next
      if (match(rest, /^[0-9]+/)) {
        len = substr(rest, 1, RLENGTH) + 0
        id = substr(rest, RLENGTH + 1, len)
        if (id in ok) next
        # The C runtime headers inline these for C++ (one copy kept at the link, never ours).
        if (id ~ /^v?s[nw]?printf$/) next
      }
      if (rest ~ /^(eq|ne)RK5_GUIDS1_$/) next  # the platform header operators on GUIDs
      print $3
    }' | sort -u)
if [ -n "$strays" ]; then
  printf '%s\n' "$strays" | "$filt_tool" | sed 's/^/shipped: a global name outside the public calls: /'
  status=1
else
  echo "shipped: the libraries define only the public calls as global names ($(printf '%s\n' "$public" | wc -l) calls)"
fi

paths=("$root" "$build" "$PUSHER_CACHE")
prefix=$(mktemp -d "${TMPDIR:-/tmp}/pusher-shipped.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
if ! cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1; then
  echo "shipped: the package does not install from $build:"
  cat "$prefix.log"
  rm -f "$prefix.log"
  exit 1
fi
rm -f "$prefix.log"
installed=0
named=0
while IFS= read -r -d '' file; do
  installed=$((installed + 1))
  for path in "${paths[@]}"; do
    # An object's file record (COFF, as the assembler writes it) keeps only the first 18
    # characters of a name: those alone already name the folder.
    if grep -qaF "${path:0:18}" "$file"; then
      echo "shipped: ${file#"$prefix"/} names $path (at least its first 18 characters)"
      named=1
    fi
  done
done < <(find "$prefix" -type f -print0)
if [ "$installed" -lt $(( ${#libs[@]} + 7 )) ]; then
  echo "shipped: only $installed files installed: the decoders or the engine libraries are missing"
  status=1
elif [ "$named" = 0 ]; then
  echo "shipped: none of the $installed installed files names the source tree, the build folder or the cache"
else
  status=1
fi
exit "$status"
