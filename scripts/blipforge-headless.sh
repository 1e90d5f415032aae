#!/usr/bin/env bash
# The headless half of blipforge-session.sh, run on a virtual display.
#   blipforge-headless.sh BUILD_DIR OUT_DIR RUN_DIR
set -uo pipefail
usage="usage: blipforge-headless.sh BUILD_DIR OUT_DIR RUN_DIR (run by blipforge-session.sh on a virtual display)"
case "${1:-}" in -h|--help) echo "$usage"; exit 0 ;; esac
if [ $# -ne 3 ]; then echo "$usage" >&2; exit 2; fi
build="$1" out="$2" run="$3"
missing=0
need() { if [ -z "$2" ]; then echo "  MISSING: $1"; missing=1; else echo "  $1: $2"; fi; }

"$build/bin/blipforge" > "$run/blipforge.out" 2>&1 &
pid=$!
win=$(timeout 20 xdotool search --sync --name '^Vantor Sound Design, Inc blipforge$' 2> /dev/null | head -1)
sleep 1
title=$( [ -n "$win" ] && xprop -id "$win" WM_NAME | sed 's/^WM_NAME(STRING) = //' )

# The phrase into the product's virtual MIDI input, the output recorded.
input=$(jack_lsp | grep -m1 '^blipforge:blipforge' || true)
outputs=$(jack_lsp -c | awk '/^[^ ]/ {port=$0} /^   system:playback_[12]$/ {print port}' | sort -u | head -2)
take="$out/blipforge-take.wav"
if [ -n "$outputs" ]; then
  # shellcheck disable=SC2086
  jack_rec -f "$take" -d 3 -b 16 $outputs > /dev/null 2>&1 &
  rec=$!
fi
jack_midiseq keltphrase 44100 0 60 8000 11025 64 8000 22050 67 8000 33075 72 8000 > /dev/null 2>&1 &
seq=$!
sleep 0.5
[ -n "$input" ] && jack_connect keltphrase:out "$input"
sleep 3
kill "$seq" 2> /dev/null
[ -n "${rec:-}" ] && wait "$rec"
shot="$out/blipforge.png"
import -window root "$shot" 2> /dev/null || shot=""

[ -n "$win" ] && xdotool key --window "$win" ctrl+q
for _ in $(seq 1 100); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2> /dev/null; then kill "$pid"; echo "  blipforge did not quit"; missing=1; fi
wait "$pid"; rc=$?

logfile="$HOME/.local/share/Vantor Sound Design, Inc/blipforge/blipforge Standalone.log"
peak=""
[ -s "$take" ] && peak=$(sox "$take" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
need "window title" "$title"
need "screenshot" "$shot"
need "virtual MIDI input" "$input"
need "recording" "$( [ -s "$take" ] && echo "$take" )"
need "recording peak" "$( [ -n "$peak" ] && awk -v p="$peak" 'BEGIN { if (p > 0.001) print p }' )"
need "exit status 0" "$( [ "$rc" = 0 ] && echo yes )"
need "shutdown in the log" "$(grep -o 'QE_ENGINE_SHUTDOWN' "$logfile" 2> /dev/null | head -1)"
need "log closed" "$(grep -o ' closed on: .*' "$logfile" 2> /dev/null | head -1)"
prefs="$HOME/.config/preferences/com.Vantor Sound Design, Inc.blipforgeSA.plist"
need "saved preferences" "$( [ -f "$prefs" ] && python3 -c 'import plistlib,sys; print(plistlib.load(open(sys.argv[1],"rb")))' "$prefs" )"
exit "$missing"
