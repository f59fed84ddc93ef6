#!/usr/bin/env bash
# Makes the headless Wine prefix the Windows tests run in: no mono/gecko prompts, no crash
# dialog (a crash under Xvfb would otherwise exit 0), unmanaged windows (no 2 s wait on
# DestroyWindow without a window manager), Wine's fonts plus a Japanese face, an ALSA null
# device so DirectSound finds one, and the fastest Direct3D back end measured here.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/env.sh"
stamp="$WINEPREFIX/.pusher-ready-v2"

mkdir -p "$PUSHER_CACHE"
if [ ! -f "$PUSHER_ALSA_NULL" ]; then
  printf '</usr/share/alsa/alsa.conf>\npcm.!default { type null }\nctl.!default { type hw card 0 }\n' > "$PUSHER_ALSA_NULL"
fi
# The Japanese UTF-8 locale, built into the cache (not the system) for the Wine runs: Wine
# names host files in the locale's character set, and without it no name outside ASCII can
# be made.
if [ ! -d "$PUSHER_LOCPATH/ja_JP.UTF-8" ]; then
  mkdir -p "$PUSHER_LOCPATH"
  localedef -i ja_JP -f UTF-8 "$PUSHER_LOCPATH/ja_JP.UTF-8" || { echo "localedef ja_JP.UTF-8 failed"; exit 1; }
fi
[ -f "$stamp" ] && { echo "   prefix ready"; exit 0; }

rm -rf "$WINEPREFIX"
if [ "${PUSHER_WINE_ARCH:-64}" = 32 ]; then
  # The 32-bit Wine's user32 imports zlib1.dll, which Debian keeps outside Wine's folders and
  # a 32-bit program finds only in system32. The first boot (with the 32-bit server, which
  # still finds it elsewhere) makes system32 but ends in a program that needs it there; the
  # second one, after the copy, must then succeed.
  server32="$PUSHER_CACHE/wine32/sysroot/usr/lib/wine/wineserver32"
  WINESERVER=$server32 wineboot -i > "$PUSHER_CACHE/wineboot.log" 2>&1 || :
  "$server32" -w
  cp /usr/i686-w64-mingw32/lib/zlib1.dll "$WINEPREFIX/drive_c/windows/system32/" \
    || { cat "$PUSHER_CACHE/wineboot.log"; exit 1; }
  wineboot -u >> "$PUSHER_CACHE/wineboot.log" 2>&1 || { cat "$PUSHER_CACHE/wineboot.log"; exit 1; }
  wineserver -w
else
  wineboot -i > "$PUSHER_CACHE/wineboot.log" 2>&1 || { cat "$PUSHER_CACHE/wineboot.log"; exit 1; }
  wineserver -w
fi

# Direct3D: OpenGL with the command stream on its own thread (README); Wine's defaults,
# stated so that a change of them does not change the tests. The Vulkan back end draws no
# Direct3D 9 geometry in this Wine.
reg="$PUSHER_CACHE/pusher.reg"
cat > "$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\Direct3D]
"renderer"="gl"
"csmt"=dword:00000001

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"ＭＳ ゴシック"="IPAGothic"
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ 明朝"="IPAGothic"
"ＭＳ Ｐ明朝"="IPAPGothic"
"MS Gothic"="IPAGothic"
"MS PGothic"="IPAPGothic"
"MS UI Gothic"="IPAPGothic"
"MS Mincho"="IPAGothic"
"MS PMincho"="IPAPGothic"
"メイリオ"="IPAPGothic"
"Meiryo"="IPAPGothic"
REG
# regedit reads the file in the ANSI code page: convert the Japanese names to CP932.
iconv -f UTF-8 -t CP932 "$reg" > "$reg.932"
wine regedit /S "$(winepath -w "$reg.932" 2>/dev/null)" > /dev/null 2>&1
wineserver -w

fonts="$WINEPREFIX/drive_c/windows/Fonts"
mkdir -p "$fonts"
cp -n /usr/share/wine/fonts/* "$fonts/" 2>/dev/null || true
for f in /usr/share/fonts/opentype/ipafont-gothic/*.ttf /usr/share/fonts/truetype/fonts-japanese-gothic.ttf; do
  [ -f "$f" ] && cp -nL "$f" "$fonts/" || true
done

wine reg query 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog 2>/dev/null | grep -q 0x0 \
  || { echo "registry settings did not apply" >&2; exit 1; }
wine reg query 'HKCU\Software\Wine\Direct3D' /v csmt 2>/dev/null | grep -q 0x1 \
  || { echo "the Direct3D settings did not apply" >&2; exit 1; }
wineserver -w
touch "$stamp"
echo "   prefix made"
