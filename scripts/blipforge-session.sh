#!/usr/bin/env bash
# blipforge in a run folder of its own: its HOME, configuration and data
# folders live under the output folder, so the user's stay untouched. The
# configuration (written by kelt-configure.sh) names the stand-in engine
# (playing pulse voices), the build's data folder and the product, so
# KeltReporter run with the same HOME gathers the standalone's log. A JACK
# server is started when none runs.
#
# With a display the window opens and the script returns when the user
# quits. Without one it runs on a virtual display: a phrase goes into the
# virtual MIDI input, the output is recorded, a screenshot is saved, Ctrl+Q
# quits, and the evidence is printed (failing when a piece is missing).
#   blipforge-session.sh BUILD_DIR OUT_DIR
set -euo pipefail
usage="usage: blipforge-session.sh BUILD_DIR OUT_DIR
Starts blipforge from BUILD_DIR in OUT_DIR/blipforge-run (its own HOME,
configuration and data folders), with a JACK server of its own when none
runs. With a display the window opens until you quit it; without one it
plays, records and quits on a virtual display and prints what it saw."
case "${1:-}" in -h|--help) echo "$usage"; exit 0 ;; esac
if [ $# -ne 2 ] || [ ! -d "$1" ]; then echo "$usage" >&2; exit 2; fi
build="$(cd "$1" && pwd)"
mkdir -p "$2"
out="$(cd "$2" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
run="$out/blipforge-run"
rm -rf "$run"
mkdir -p "$run/home"
export HOME="$run/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CONFIG_DIRS="$run/etc"
export GSETTINGS_BACKEND=memory KELT_MESSAGE_WINDOWS=console
export KELT_ENGINE_LOG="$run/engine.log"
bash "$here/kelt-configure.sh" "$build" > /dev/null

jackpid=""
if [ "$(jack_wait -c 2> /dev/null)" != "running" ]; then
  jackd --no-realtime -d dummy -r 44100 -p 512 > "$run/jackd.log" 2>&1 &
  jackpid=$!
  jack_wait -w -t 10 > /dev/null
fi
stop_jack() { if [ -n "$jackpid" ]; then kill "$jackpid" 2> /dev/null || true; wait "$jackpid" 2> /dev/null || true; fi; }
trap stop_jack EXIT

if [ -n "${DISPLAY:-}" ] && xdpyinfo > /dev/null 2>&1; then
  echo "== blipforge: quit it (File > Quit, or Ctrl+Q) to end the main job"
  "$build/bin/blipforge"
else
  echo "== blipforge on a virtual display"
  for attempt in 1 2 3; do
    if xvfb-run -a -s "-screen 0 1280x900x24" bash "$here/blipforge-headless.sh" "$build" "$out" "$run" \
        > "$run/session.txt" 2>&1; then status=0; else status=$?; fi
    grep -q "Xvfb failed to start" "$run/session.txt" || break
  done
  cat "$run/session.txt"
  exit "$status"
fi
