#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   BUILD_DIR      build folder (default: build)
#   KELT_SANITIZE  "" | address | thread
#   CTEST_ARGS     extra ctest arguments (for example: -L threads)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
jobs="$(nproc)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELT_SANITIZE="${KELT_SANITIZE:-}"
cmake --build "$build" -j"$jobs"
cd "$build"
# shellcheck disable=SC2086
ctest -j"$jobs" --output-on-failure --no-tests="${KELT_NO_TESTS:-error}" ${CTEST_ARGS:-}
