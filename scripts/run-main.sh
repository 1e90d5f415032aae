#!/usr/bin/env bash
# Installs what is missing, builds every deliverable and runs the main job.
#   BUILD_DIR  build folder (default: build)
#   JOBS       parallel build jobs (default: the number of CPUs)
set -euo pipefail
usage="usage: run-main.sh
Installs the missing packages, builds every deliverable into BUILD_DIR
(default: build) with JOBS parallel jobs (default: the number of CPUs), then
runs scripts/main-job.sh BUILD_DIR out from the top of the checkout."
case "${1:-}" in
  -h|--help) echo "$usage"; exit 0 ;;
  "") ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs"
bash scripts/main-job.sh "$build"
