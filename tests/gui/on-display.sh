#!/bin/sh
# Runs a command on a virtual X display of its own. xvfb-run -a picks the
# first free display number, and programs starting at the same moment can
# pick the same one: a server that failed to start is tried again.
# GTK, GLib, Pango and fontconfig keep caches until exit by design; the leak
# checker is told to pass over them (our own objects stay checked).
here="$(cd "$(dirname "$0")" && pwd)"
export LSAN_OPTIONS="suppressions=$here/gtk-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
for attempt in 1 2 3; do
  xvfb-run -a -s "-screen 0 1280x900x24" "$@" > "$out" 2>&1
  status=$?
  if ! grep -q "Xvfb failed to start" "$out"; then break; fi
  sleep 1
done
cat "$out"
exit $status
