#!/usr/bin/env bash
# Makes the i686 (32-bit) Windows programs runnable on this machine, beside the 64-bit Wine
# the set-up installs, without changing the machine's own Wine (its `wine` stays 64-bit):
#   - 32-bit Wine and the 32-bit libraries it loads (Mesa, FreeType, PulseAudio, GStreamer),
#     Debian's i386 packages unpacked into $PUSHER_CACHE/wine32/sysroot by a private apt
#     (its own lists and status, so the machine's package state is not touched);
#   - one road to those libraries whoever runs the 32-bit code: the sysroot's Wine programs
#     name the sysroot's own loader as their interpreter, and the wrapper gives that loader
#     the sysroot's library folders, so nothing of the machine's /lib or library cache is
#     used, on a kernel that runs 32-bit programs itself and under the emulator alike;
#   - where the kernel runs no 32-bit programs (or PUSHER_WINE32_EMULATOR=1 asks for it, to
#     try that road on a machine that could), qemu's user-mode i386 emulator, registered for
#     32-bit ELF programs with binfmt_misc. Version 8 or later is needed (Wine reserves its
#     address space with MAP_FIXED_NOREPLACE, which older ones ignore, and Wine then never
#     finishes starting): bookworm-backports has it. The road taken is written to
#     $PUSHER_CACHE/wine32/road ("native" or "emulator") for the test command;
#   - wrappers in $PUSHER_CACHE/wine32/bin named wine, wine-stable and wineserver, which
#     tools/env.sh puts first on PATH when PUSHER_WINE_ARCH=32.
# Safe to run again: each step checks first. Needs root (binfmt_misc).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
root="$PUSHER_CACHE/wine32"
sysroot="$PUSHER_WINE32_SYSROOT"
mkdir -p "$root/bin"

# Debian's i386 packages that 32-bit Wine loads: its own, and what it opens at run time
# (recommended, not required, so a plain dependency walk leaves them out).
packages=(wine32 libgl1 libglx-mesa0 libgl1-mesa-dri libfreetype6 libfontconfig1 libpulse0
  libasound2 libasound2-plugins gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxext6 libxxf86vm1 libxfixes3
  libxrender1 libgnutls30 libdbus-1-3 libxkbcommon0)
sources='deb http://deb.debian.org/debian bookworm main
deb http://deb.debian.org/debian bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main'

# private_apt DIR ARCH SOURCES: apt options that keep lists, status and downloads in DIR.
private_apt() {
  local dir=$1 arch=$2
  mkdir -p "$dir/state/lists/partial" "$dir/cache/archives/partial"
  printf '%s\n' "$3" > "$dir/sources.list"
  [ -f "$dir/state/status" ] || : > "$dir/state/status"
  apt_opts=(-o "APT::Architecture=$arch" -o "APT::Architectures::=$arch"
    -o "Dir::Etc::sourcelist=$dir/sources.list" -o Dir::Etc::sourceparts=/dev/null
    -o "Dir::State=$dir/state" -o "Dir::State::status=$dir/state/status"
    -o "Dir::Cache=$dir/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
}

# unpack DEB... into DIR (documentation and translations left out: about a third less).
unpack() {
  local dir=$1 deb
  shift
  mkdir -p "$dir"
  for deb in "$@"; do
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$dir" --exclude='./usr/share/doc/*' \
      --exclude='./usr/share/man/*' --exclude='./usr/share/locale/*' \
      || { echo "wine32: cannot unpack $deb" >&2; return 1; }
  done
}

# ---- the 32-bit Wine and its libraries
want=$(printf '%s\n' "${packages[@]}" "$sources" ldconfig | sha256sum | cut -c1-16)
if [ "$(cat "$root/sysroot.stamp" 2>/dev/null)" != "$want" ]; then
  echo "   32-bit Wine: fetching Debian's i386 packages"
  private_apt "$root/apt-i386" i386 "$sources"
  apt-get "${apt_opts[@]}" -q update > "$root/apt.log" 2>&1 || { cat "$root/apt.log"; exit 1; }
  DEBIAN_FRONTEND=noninteractive apt-get "${apt_opts[@]}" -q -y --download-only \
    --no-install-recommends install "${packages[@]}" >> "$root/apt.log" 2>&1 \
    || { tail -n 30 "$root/apt.log"; exit 1; }
  rm -rf "$sysroot" "$root/gstreamer-registry.bin"
  unpack "$sysroot" "$root"/apt-i386/cache/archives/*.deb
  rm -f "$root"/apt-i386/cache/archives/*.deb
  echo "$want" > "$root/sysroot.stamp"
fi
# The sysroot's programs start with the sysroot's loader and libraries, not the machine's
# /lib/ld-linux.so.2 and library cache (absent, or of another glibc, on many machines); the
# wrapper gives the libraries Wine opens later the same folders.
own_libs="$sysroot/lib/i386-linux-gnu:$sysroot/usr/lib/i386-linux-gnu"
for program in "$sysroot/usr/lib/wine/wine" "$sysroot/usr/lib/wine/wineserver32"; do
  if [ "$(patchelf --print-interpreter "$program" 2>/dev/null)" != "$sysroot/lib/ld-linux.so.2" ] \
    || [ "$(patchelf --print-rpath "$program" 2>/dev/null)" != "$own_libs" ]; then
    # On a copy, moved over: a running Wine keeps its old file.
    cp -p "$program" "$program.new" \
      && patchelf --set-interpreter "$sysroot/lib/ld-linux.so.2" --set-rpath "$own_libs" "$program.new" \
      && mv -f "$program.new" "$program" || { echo "wine32: cannot set the loader of $program" >&2; exit 1; }
  fi
done

# ---- the emulator, where the kernel cannot run 32-bit programs or the emulator is asked for
# The probe's identification padding is not zero: binfmt_misc entries for i386 programs
# (this one, a machine's own qemu-user-binfmt) match only zero padding, which the kernel's own
# ELF loader ignores, so the probe runs only where the kernel itself runs 32-bit programs.
probe="$root/probe32-v2"
if [ ! -x "$probe" ]; then
  printf '.globl _start\n_start: movl $1, %%eax\nmovl $0, %%ebx\nint $0x80\n' > "$root/probe32.s"
  as --32 "$root/probe32.s" -o "$root/probe32.o" && ld -m elf_i386 "$root/probe32.o" -o "$probe.tmp"
  printf '\001' | dd of="$probe.tmp" bs=1 seek=15 conv=notrunc status=none
  mv "$probe.tmp" "$probe"
  rm -f "$root/probe32.s" "$root/probe32.o"
fi
qemu="$root/qemu-i386"
binfmt=/proc/sys/fs/binfmt_misc
entry="$binfmt/pusher-i386"
if [ "${PUSHER_WINE32_EMULATOR:-0}" != 1 ] && "$probe" 2>/dev/null; then
  road=native
  # An entry left by an earlier forced run would still send every 32-bit program to qemu.
  if [ -e "$entry" ] && grep -qx enabled "$entry"; then
    echo 0 > "$entry" || { echo "wine32: cannot switch the i386 emulator off" >&2; exit 1; }
  fi
else
  road=emulator
  if [ ! -x "$qemu" ]; then
    echo "   32-bit Wine: fetching qemu's i386 user-mode emulator (bookworm-backports)"
    private_apt "$root/apt-qemu" amd64 'deb http://deb.debian.org/debian bookworm-backports main'
    apt-get "${apt_opts[@]}" -q update > "$root/apt-qemu.log" 2>&1 || { cat "$root/apt-qemu.log"; exit 1; }
    (cd "$root/apt-qemu/cache/archives" && apt-get "${apt_opts[@]}" -q download qemu-user) \
      >> "$root/apt-qemu.log" 2>&1 || { cat "$root/apt-qemu.log"; exit 1; }
    unpack "$root/qemu-unpacked" "$root"/apt-qemu/cache/archives/qemu-user_*.deb
    cp "$root/qemu-unpacked/usr/bin/qemu-i386" "$qemu"
    rm -rf "$root/qemu-unpacked" "$root"/apt-qemu/cache/archives/*.deb
  fi
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" \
    || { echo "wine32: cannot mount binfmt_misc (needs root)" >&2; exit 1; }
  if [ -e "$entry" ]; then
    grep -qx enabled "$entry" || echo 1 > "$entry" || { echo "wine32: cannot switch the i386 emulator on" >&2; exit 1; }
  else
    # F: the kernel opens the emulator now, so the entry works in any mount namespace.
    echo ':pusher-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
      > "$binfmt/register" || { echo "wine32: cannot register the i386 emulator" >&2; exit 1; }
  fi
fi
echo "$road" > "$root/road"
echo "   32-bit programs run: $road"

# ---- wrappers: the 32-bit loader with its libraries; the machine's own (64-bit) wineserver,
# which serves 32-bit programs as well and runs at native speed.
cat > "$root/bin/wine" <<EOF
#!/bin/sh
# 32-bit Wine from the project's cache (tools/wine32-setup.sh): the sysroot's loader (the
# programs' interpreter) finds the sysroot's libraries in these folders only.
sysroot="\${PUSHER_WINE32_SYSROOT:-$sysroot}"
libs=
for dir in $PUSHER_WINE32_LIBDIRS; do libs="\$libs\${libs:+:}\$sysroot/\$dir"; done
export LD_LIBRARY_PATH="\$libs"
export LIBGL_DRIVERS_PATH="\$sysroot/usr/lib/i386-linux-gnu/dri"
export GCONV_PATH="\$sysroot/usr/lib/i386-linux-gnu/gconv"
# GStreamer (Wine's DirectShow road) lists its plugins inside the program (a scanner started
# beside it, emulated on a loaded machine, was seen to leave an empty list that every later
# run then trusted), into a list of this Wine's own.
export GST_PLUGIN_SYSTEM_PATH_1_0="\$sysroot/usr/lib/i386-linux-gnu/gstreamer-1.0"
export GST_REGISTRY_FORK=no
export GST_REGISTRY_1_0="$root/gstreamer-registry.bin"
export WINEDLLPATH="/usr/i686-w64-mingw32/lib\${WINEDLLPATH:+:\$WINEDLLPATH}"
export WINESERVER="\${WINESERVER:-/usr/lib/wine/wineserver64}"
exec "\$sysroot/usr/lib/wine/wine" "\$@"
EOF
cp "$root/bin/wine" "$root/bin/wine-stable"
printf '#!/bin/sh\nexec /usr/lib/wine/wineserver64 -p0 "$@"\n' > "$root/bin/wineserver"
chmod +x "$root/bin/wine" "$root/bin/wine-stable" "$root/bin/wineserver"
echo "   32-bit Wine ready"
