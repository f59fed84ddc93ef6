#!/usr/bin/env bash
# Cross-builds libpng, libjpeg-turbo, libogg, libvorbis(+enc,+file) and libtheora(+enc) as
# static libraries for both Windows triplets from Debian's sources, into a cache outside
# the work tree. A build is keyed by triplet, source versions, compiler version and this
# script's hash, so a second run finds it and does nothing. PUSHER_JOBS limits the compilers
# running at once over both triplets (default: the core count).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
total_jobs=${PUSHER_JOBS:-$(nproc)}
[[ $total_jobs =~ ^[0-9]+$ ]] && [ "$total_jobs" -ge 1 ] || total_jobs=$(nproc)
src_root="$PUSHER_CACHE/src"
mkdir -p "$src_root"
# One run at a time: a second caller waits, then finds the cache filled.
exec 9> "$PUSHER_CACHE/.build-deps.lock"
flock 9

ensure_deb_src() {
  if ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ && ! grep -qs '^deb-src' /etc/apt/sources.list; then
    echo "   enabling deb-src"
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > /etc/apt/sources.list.d/debian-src.sources
    else
      grep '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' > /etc/apt/sources.list.d/debian-src.list
    fi
    apt-get update -q
  fi
}

# fetch NAME [PINNED] -> prints the unpacked source directory
fetch() {
  local name=$1 pinned=${2:-}
  local dir
  dir=$(find "$src_root/$name" -mindepth 1 -maxdepth 1 -type d 2>/dev/null | head -n1 || true)
  if [ -z "$dir" ]; then
    ensure_deb_src >&2
    mkdir -p "$src_root/$name"
    ( cd "$src_root/$name" && { { [ -n "$pinned" ] && apt-get source -q "$pinned"; } || apt-get source -q "$name"; } ) >&2 \
      || { echo "apt-get source $name failed" >&2; return 1; }
    dir=$(find "$src_root/$name" -mindepth 1 -maxdepth 1 -type d | head -n1)
  fi
  echo "$dir"
}

png=$(fetch libpng1.6 libpng1.6=1.6.39-2+deb12u5)
jpeg=$(fetch libjpeg-turbo)
ogg=$(fetch libogg)
vorbis=$(fetch libvorbis)
theora=$(fetch libtheora)


# Replaces the link in one step: builds that run meanwhile never see it missing.
point_link() { ln -sfn "$1" "$2.new.$$" && mv -Tf "$2.new.$$" "$2"; }

build_triplet() {
  local T=$1 jobs=$2
  local cc="$T-gcc-posix" cxx="$T-g++-posix"
  local key
  key=$( { basename "$png"; basename "$jpeg"; basename "$ogg"; basename "$vorbis"; basename "$theora";
           $cc -dumpfullversion; declare -f build_triplet; } | sha256sum | cut -c1-16)
  local P="$PUSHER_CACHE/deps/$T-$key"
  local link="$PUSHER_CACHE/deps/$T"
  if [ -f "$P/.complete" ]; then
    point_link "$P" "$link"
    echo "   $T: cached ($P)"
    return 0
  fi
  echo "   $T: building into $P"
  rm -rf "$P" "$PUSHER_CACHE/build/$T"
  mkdir -p "$P" "$PUSHER_CACHE/build/$T"
  local B="$PUSHER_CACHE/build/$T"
  # The libraries travel in the engine's package: like the engine's own, they name no folder
  # of this machine. The compilers map the cache (sources, build folders, the prefix's
  # headers) in file names and debug information; nasm has no such map and records its
  # input's name in each object, so it is handed its sources by relative names.
  local map="-ffile-prefix-map=$PUSHER_CACHE=/coinpusher-cache"
  local nasm_wrapper="$B/nasm"
  cat > "$nasm_wrapper" <<'WRAPPER'
#!/usr/bin/env bash
args=()
for arg; do
  if [[ $arg == /*.asm ]] && [ -f "$arg" ]; then arg=$(realpath -s --relative-to=. "$arg"); fi
  args+=("$arg")
done
exec nasm "${args[@]}"
WRAPPER
  chmod +x "$nasm_wrapper"
  local cmake_common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$P"
                      -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
                      -DCMAKE_C_FLAGS="$map" -DCMAKE_CXX_FLAGS="$map"
                      -DCMAKE_RC_COMPILER="$T-windres" -DCMAKE_FIND_ROOT_PATH="/usr/$T;$P"
                      -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY
                      -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY)
  local proc=AMD64; [ "$T" = i686-w64-mingw32 ] && proc=X86

  # libpng and libjpeg-turbo build beside the chain of ogg, vorbis and theora (each needs the
  # one before it installed): configure scripts run on one core, so the chain is the long part.
  # At most four builds run at once, each with a quarter of the triplet's jobs; with fewer
  # than four jobs they run one after another, each with all of them.
  local side=0 j=$jobs
  if [ "$jobs" -ge 4 ]; then side=1; j=$(( jobs / 4 )); fi
  echo "     libpng, libjpeg-turbo, libogg, libvorbis, libtheora ($jobs jobs)"
  local start=$SECONDS
  build_png() {
    cmake -S "$png" -B "$B/png" "${cmake_common[@]}" -DCMAKE_SYSTEM_PROCESSOR=$proc \
      -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
      -DZLIB_LIBRARY=/usr/$T/lib/libz.a -DZLIB_INCLUDE_DIR=/usr/$T/include > "$B/png.log" 2>&1 &&
      cmake --build "$B/png" -j "$j" >> "$B/png.log" 2>&1 &&
      cmake --install "$B/png" >> "$B/png.log" 2>&1 &&
      echo "     $T libpng: $(( SECONDS - start )) s"
  }
  build_jpeg() {
    cmake -S "$jpeg" -B "$B/jpeg" "${cmake_common[@]}" -DCMAKE_SYSTEM_PROCESSOR=$proc \
      -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF -DWITH_SIMD=ON -DREQUIRE_SIMD=ON \
      -DCMAKE_ASM_NASM_COMPILER="$nasm_wrapper" > "$B/jpeg.log" 2>&1 &&
      cmake --build "$B/jpeg" -j "$j" >> "$B/jpeg.log" 2>&1 &&
      cmake --install "$B/jpeg" >> "$B/jpeg.log" 2>&1 &&
      echo "     $T libjpeg-turbo: $(( SECONDS - start )) s"
  }

  local auto=(--host=$T --prefix="$P" --disable-shared --enable-static)
  # CPPFLAGS: CFLAGS given here would replace the optimisation the configure scripts choose.
  local autoenv=(CC="$cc" AR="$T-ar" RANLIB="$T-ranlib" CPPFLAGS="$map"
                 PKG_CONFIG_LIBDIR="$P/lib/pkgconfig:/usr/$T/lib/pkgconfig")
  build_ogg() {
    rm -rf "$B/ogg" && cp -a "$ogg" "$B/ogg" &&
      ( cd "$B/ogg" && env "${autoenv[@]}" ./configure "${auto[@]}" && make -j "$j" && make install ) > "$B/ogg.log" 2>&1 &&
      echo "     $T libogg: $(( SECONDS - start )) s"
  }
  build_vorbis() {
    rm -rf "$B/vorbis" && cp -a "$vorbis" "$B/vorbis" &&
      ( cd "$B/vorbis" && env "${autoenv[@]}" ./configure "${auto[@]}" --with-ogg="$P" --disable-oggtest \
          --disable-docs --disable-examples && make -j "$j" && make install ) > "$B/vorbis.log" 2>&1 &&
      echo "     $T libvorbis: $(( SECONDS - start )) s"
  }
  # Only lib and include: the doc Makefile lists a file the Debian tarball dropped.
  build_theora() {
    rm -rf "$B/theora" && cp -a "$theora" "$B/theora" &&
      ( cd "$B/theora" && env "${autoenv[@]}" ./configure "${auto[@]}" --with-ogg="$P" \
          --disable-oggtest --disable-vorbistest --disable-sdltest --disable-examples --disable-spec --disable-doc \
          && make -j "$j" -C lib && make -C lib install && make -C include install && make install-pkgconfigDATA ) \
          > "$B/theora.log" 2>&1 &&
      echo "     $T libtheora: $(( SECONDS - start )) s"
  }

  # libogg first; then libvorbis beside libtheora, whose library needs only libogg (Vorbis
  # serves its examples, which are not built). Each step only after the one before it
  # succeeded (set -e does not act inside an || list).
  local failed=0
  if [ "$side" = 1 ]; then
    build_png &
    local png_pid=$!
    build_jpeg &
    local jpeg_pid=$!
    if build_ogg; then
      build_vorbis &
      local vorbis_pid=$!
      build_theora || failed=1
      wait "$vorbis_pid" || failed=1
    else
      failed=1
    fi
    wait "$png_pid" || failed=1
    wait "$jpeg_pid" || failed=1
  else
    build_png && build_jpeg && build_ogg && build_vorbis && build_theora || failed=1
  fi
  [ "$failed" = 0 ] || return 1

  for lib in png16 jpeg ogg vorbis vorbisfile vorbisenc theoradec theoraenc; do
    [ -f "$P/lib/lib$lib.a" ] || { echo "missing $P/lib/lib$lib.a after the build" >&2; return 1; }
  done
  touch "$P/.complete"
  point_link "$P" "$link"
  rm -rf "$B"
  # Builds of older keys are dead weight now.
  find "$PUSHER_CACHE/deps" -mindepth 1 -maxdepth 1 -type d -name "$T-*" ! -name "$T-$key" -exec rm -rf {} +
}

# Each step's log is kept under the build folder; show the tails when a triplet fails.
show_logs() { echo "build-deps: a step failed for $1; logs under $PUSHER_CACHE/build/$1" >&2
              for f in "$PUSHER_CACHE/build/$1"/*.log; do [ -f "$f" ] && { echo "--- $f" >&2; tail -n 25 "$f" >&2; }; done; }

# Both triplets at once, each with half the jobs; one after the other with a single job.
status=0
if [ "$total_jobs" -ge 2 ]; then
  build_triplet x86_64-w64-mingw32 $(( (total_jobs + 1) / 2 )) &
  pid64=$!
  build_triplet i686-w64-mingw32 $(( total_jobs / 2 )) &
  pid32=$!
  wait $pid64 || { show_logs x86_64-w64-mingw32; status=1; }
  wait $pid32 || { show_logs i686-w64-mingw32; status=1; }
else
  build_triplet x86_64-w64-mingw32 1 || { show_logs x86_64-w64-mingw32; status=1; }
  build_triplet i686-w64-mingw32 1 || { show_logs i686-w64-mingw32; status=1; }
fi
exit $status
