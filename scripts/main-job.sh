#!/usr/bin/env bash
# The main job on a built tree: lists what was built.
set -euo pipefail
build="${1:-build}"
echo "Deliverables built in $build:"
for d in pulse arpeggiator grellin lumbrel blipforge vstplug rtasplug trackport KeltReporter configtool; do
  for f in "$build/bin/$d" "$build/lib/$d.so"; do
    [ -e "$f" ] && echo "  $d: $f"
  done
done
