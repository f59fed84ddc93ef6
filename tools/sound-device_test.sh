#!/usr/bin/env bash
# The commands a person runs by hand play on the machine's own sound device: a program
# started with tools/wine-run.sh (the README's command for a user's program) or
# tools/run-game.sh plays in real time on the sound server its environment names, and where
# there is none it is not pointed at the tests' silent ALSA device (on that one a sound is
# silent and its position runs several times too fast). Each command runs a small program
# built here (tools/tone_check.c: one second of a tone, timed by the device's play cursor)
# once in a scratch environment with a sound server of its own (tools/sound-server.sh) and
# once in one whose server is missing.
#   bash tools/sound-device_test.sh
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# As a person's shell has it: none of the test runs' settings.
unset PUSHER_WINE_TEST_RUN PUSHER_SOUND_DEVICE PUSHER_NO_SOUND_DEVICE ALSA_CONFIG_PATH PULSE_SERVER
source "$here/env.sh"
source "$here/sound-server.sh"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/pusher-sound-device.XXXXXX")
# The prefix's server goes before the display does: the test lists that follow start their own
# (bounded: a program a person has open in the prefix keeps it).
trap 'timeout 60 wineserver -w 2>/dev/null; stop_sound_server; rm -rf "$work"' EXIT
x86_64-w64-mingw32-gcc-posix -O1 -static -o "$work/tone_check.exe" "$here/tone_check.c" -ldsound -luser32 ||
  { echo "sound device: the tone program does not build"; exit 1; }
start_sound_server
[ -n "${PULSE_SERVER:-}" ] || { echo "sound device: no sound server started for the test"; exit 1; }
server=$PULSE_SERVER
unset PULSE_SERVER

status=0
# command, server: the program's report is checked against the server's presence.
cases=(
  "wine-run with-server"
  "wine-run no-server"
  "run-game with-server"
  "run-game no-server"
)
for entry in "${cases[@]}"; do
  read -r command environment <<< "$entry"
  # No server: one named that does not exist, and a runtime folder of its own, so neither
  # Wine nor ALSA's sound-server plug-in reaches a server of the machine's.
  if [ "$environment" = with-server ]; then pulse=$server; else pulse=unix:$work/no-server; fi
  out=$work/$command-$environment.txt
  case $command in
    wine-run) (cd "$work" && PULSE_SERVER=$pulse XDG_RUNTIME_DIR=$work timeout -k 10 300 \
                bash "$here/wine-run.sh" "$work/tone_check.exe") > "$out" 2> "$out.err" ;;
    run-game) PULSE_SERVER=$pulse XDG_RUNTIME_DIR=$work timeout -k 10 300 \
                bash "$here/run-game.sh" "$work/tone_check.exe" > "$out" 2> "$out.err" ;;
  esac
  run_status=$?
  report=$(tr -d '\r' < "$out")
  config=$(sed -n 's/^alsa config: //p' <<< "$report")
  played=$(sed -nE 's/^played ([0-9]+) samples in ([0-9]+) ms$/\1 \2/p' <<< "$report")
  verdict=
  if [ "$run_status" != 0 ] || [ -z "$config" ]; then
    verdict="the program did not run ($run_status)"
  elif [ "$config" = "$PUSHER_ALSA_NULL" ]; then
    verdict="pointed at the tests' silent device ($config)"
  elif [ -n "$played" ]; then
    read -r samples ms <<< "$played"
    # Real time: the samples take their own length to play (a slow machine only makes it
    # longer), less what the device counts as played at once when it starts (its first
    # buffers; 20-50 ms were seen); the silent device took about a quarter of it.
    if [ "$samples" -lt 44100 ] || [ $(( ms * 44100 )) -lt $(( samples * 800 )) ]; then
      verdict="played $samples samples in $ms ms: faster than real time"
    fi
  elif [ "$environment" = with-server ]; then
    verdict="did not play on the sound server: $(grep -vE '^alsa config' <<< "$report")"
  fi
  # Without a server and without a sound card, having no device is the right outcome.
  if [ -n "$verdict" ]; then
    echo "sound device: $command, $environment: $verdict"
    sed 's/^/  /' "$out.err" | tail -n 5
    status=1
  else
    echo "sound device: $command, $environment: $(grep -vE '^alsa config' <<< "$report")"
  fi
done
exit "$status"
