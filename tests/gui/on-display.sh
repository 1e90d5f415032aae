#!/bin/sh
# Runs a command on a virtual X display of its own. xvfb-run -a picks the
# first free display number from where it starts looking, and programs
# starting at the same moment can pick the same one: each starts looking at
# a random number, and a run whose server failed to start, or whose program
# met another run's server, is tried again.
# The server does not reset when its last client goes (-noreset): a test
# whose programs come and go one after another would otherwise meet a
# server in its reset and find no display.
# GTK, GLib, Pango and fontconfig keep caches until exit by design; the leak
# checker is told to pass over them (our own objects stay checked).
here="$(cd "$(dirname "$0")" && pwd)"
export LSAN_OPTIONS="suppressions=$here/gtk-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  xvfb-run -a -n $((100 + $(od -An -N2 -tu2 /dev/urandom) % 3000)) -s "-screen 0 1280x900x24 -noreset" "$@" > "$out" 2>&1
  status=$?
  if ! grep -q -e "Xvfb failed to start" -e "Authorization required" "$out"; then break; fi
  sleep 1
done
cat "$out"
exit $status
