#!/usr/bin/env bash
# Writes the current user's engine configuration for a build, as an
# installer would: in "com.vantor.kelt", "path" (the stand-in engine
# BUILD_DIR/lib/keltengine.so) and the "Products" entry of the instrument
# (vendor "Vantor Sound Design, Inc", product "blipforge", so that
# KeltReporter gathers its logs); in "com.Vantor Sound Design, Inc.blipforge",
# "base_dir" (the data folder BUILD_DIR/data). Other entries of those files
# are kept. Files live in ${XDG_CONFIG_HOME:-~/.config}/preferences.
# A file that cannot be read as the product reads it (beyond the preference
# store's limits, not a regular file, not a property list) is left as it
# is, with one line naming it, and the script ends with status 1.
#   kelt-configure.sh BUILD_DIR
set -euo pipefail
usage="usage: kelt-configure.sh BUILD_DIR"
case "${1:-}" in -h|--help) echo "$usage"; exit 0 ;; esac
if [ $# -ne 1 ] || [ "${1#-}" != "$1" ] || [ ! -d "$1" ]; then echo "$usage" >&2; exit 2; fi
build="$(cd "$1" && pwd)"
# The configuration goes through the preference store itself (the build's
# bin/kelt-configure), so the script reads exactly what the product reads:
# within the same limits, regular files only, never a file it cannot
# understand rewritten.
for need in "$build/lib/keltengine.so" "$build/data" "$build/bin/kelt-configure"; do
  if [ ! -e "$need" ]; then
    echo "kelt-configure.sh: $need is missing (build first)" >&2
    exit 1
  fi
done
exec "$build/bin/kelt-configure" "$build/lib/keltengine.so" "$build/data"
