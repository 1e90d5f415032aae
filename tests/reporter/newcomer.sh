#!/usr/bin/env bash
# A newcomer's support archive: blipforge-session.sh plays the standalone in
# a run folder of its own, then KeltReporter runs with the same HOME. The
# archive must hold the standalone's log as it was, pass gzip and tar, and
# the engine's digest in the reporter's log must be md5sum's.
#   newcomer.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src="$1" build="$2"
out="$(mktemp -d /tmp/kelt-newcomer-XXXXXX)"
export JACK_DEFAULT_SERVER="kelt-newcomer-$$-$RANDOM"
fail() { echo "FAIL: $*"; exit 1; }
trap 'rm -rf "$out"' EXIT

unset DISPLAY WAYLAND_DISPLAY
# GTK's caches kept until exit are no leaks of ours (sanitizer builds).
export LSAN_OPTIONS="suppressions=$src/tests/gui/gtk-leaks.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export NO_AT_BRIDGE=1
bash "$src/scripts/blipforge-session.sh" "$build" "$out" > "$out/session.txt" 2>&1 ||
  { cat "$out/session.txt" "$out/blipforge-run/blipforge.out"; fail "the session script failed"; }

run="$out/blipforge-run"
export HOME="$run/home" XDG_CONFIG_HOME="$run/home/.config" XDG_DATA_HOME="$run/home/.local/share"
export XDG_CONFIG_DIRS="$run/etc" XDG_DESKTOP_DIR="$run/home/Desktop" KELT_MESSAGE_WINDOWS=first LC_ALL=C
mkdir -p "$HOME/Desktop"
log="$XDG_DATA_HOME/Vantor Sound Design, Inc/blipforge/blipforge Standalone.log"
[ -s "$log" ] || fail "the session left no standalone log"
before=$(md5sum < "$log" | cut -d' ' -f1)

archive=$(timeout 120 "$build/bin/KeltReporter" 2> "$out/reporter.err") || { cat "$out/reporter.err"; fail "KeltReporter failed"; }
echo "archive: $archive"
[ -f "$archive" ] || fail "no archive at the printed path"
gzip -t "$archive" || fail "gzip -t"
tar -tvzf "$archive" || fail "tar -tvzf"
tar -tzf "$archive" | grep -qx "blipforge Standalone.log" || fail "the standalone's log is not in the archive"
[ "$(tar -xzOf "$archive" "blipforge Standalone.log" | md5sum | cut -d' ' -f1)" = "$before" ] ||
  fail "the archived log differs from the standalone's"
[ ! -e "$log" ] || fail "the archived log is still in its folder"

engine=$(md5sum < "$build/lib/keltengine.so" | cut -d' ' -f1 | tr a-f A-F)
reporterLog=$(tar -xzOf "$archive" KeltReporter.log | tr -d '\r')
grep -q "  MD5     : keltengine.so $engine $" <<< "$reporterLog" || fail "the engine's MD5 is not md5sum's ($engine)"
grep -q "FSOpenIterator" <<< "$reporterLog" && fail "a listing error in the reporter's log"
grep -q "^I:[^:]*:[^:]*:  blipforge$" <<< "$reporterLog" || fail "the product is not listed"
echo "PASS"
