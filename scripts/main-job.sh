#!/usr/bin/env bash
# The main job on a built tree: lists what was built and the chip-sound
# generators, plays a short phrase through the stand-in engine with a few of
# the generators (a WAV file per take), then starts the standalone
# instrument blipforge (see blipforge-session.sh).
#   main-job.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
usage="usage: main-job.sh [BUILD_DIR] [OUT_DIR]
On a built tree (BUILD_DIR, default: build): lists the deliverables and the
generators of pulse.so, writes a phrase per generator to
OUT_DIR/phrase-<generator id>.wav (OUT_DIR default: out), then starts
blipforge in OUT_DIR/blipforge-run (blipforge-session.sh)."
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  -*) echo "$usage" >&2; exit 2 ;;
esac
if [ $# -gt 2 ]; then echo "$usage" >&2; exit 2; fi
build="${1:-build}"
if [ ! -x "$build/bin/kelt-host" ]; then
  echo "main-job.sh: $build/bin/kelt-host is missing (build first, or name the build folder)" >&2
  exit 1
fi
out="${2:-out}"
bin="$build/bin"
lib="$build/lib"

echo "== Deliverables built in $build"
for d in pulse arpeggiator grellin lumbrel blipforge vstplug rtasplug trackport KeltReporter configtool; do
  for f in "$bin/$d" "$lib/$d.so"; do
    if [ -e "$f" ]; then echo "  $d: $f"; fi
  done
done

echo "== Generators in $lib/pulse.so"
"$bin/kelt-host" list "$lib/pulse.so"

mkdir -p "$out"
echo "== A phrase through the stand-in engine"
# generator id and session text of each take (a 4-bit triangle for the DAC)
takes=(
  "com.Vantor.Pulse|"
  "com.Vantor.DAC.4Bit.Linear|0123456789ABCDEFFEDCBA9876543210"
  "com.Vantor.DAC.8Bit.Linear.LFSR|"
)
for take in "${takes[@]}"; do
  gen="${take%%|*}"
  text="${take#*|}"
  wav="$out/phrase-$gen.wav"
  args=(-o "$wav" --engine "$lib/keltengine.so" --bundle "$lib/pulse.so" --generator "$gen")
  if [ -n "$text" ]; then args+=(--session-text "$text"); fi
  "$bin/kelt-play" "${args[@]}"
  if command -v sox > /dev/null; then
    peak=$(sox "$wav" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}')
    echo "  $wav: peak $peak"
  fi
done

echo "== The standalone instrument"
bash "$(dirname "$0")/blipforge-session.sh" "$build" "$out"
