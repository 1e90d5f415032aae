#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test. Tests
# labelled "display" (they open windows on the display of the run) run on a
# virtual X display of their own, so they run with or without a desktop.
#   BUILD_DIR      build folder (default: build)
#   KELT_SANITIZE  "" | address | thread
#   CTEST_ARGS     extra ctest arguments (for example: -L threads)
#   KELT_BENCH     ON | OFF: build the benchmarks (default: ON)
#   BUILD_TARGET   build only this target (default: everything)
#   JOBS           parallel build jobs (default: the number of CPUs)
#   TEST_JOBS      tests run at once (default: JOBS)
set -euo pipefail
case "${1:-}" in
  -h|--help)
    echo "usage: run-tests.sh (settings through the environment)"
    sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "$0"
    exit 0 ;;
  "") ;;
  *) echo "usage: run-tests.sh (settings through the environment; run-tests.sh --help lists them)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The tests start JACK servers of their own. JACK lists its servers in a
# shared registry of eight slots, and a server that was killed outright keeps
# its slot, so a machine where that happened starts no server at all. With no
# JACK server running, nothing of JACK's in /dev/shm is in use.
if ! pgrep -x jackd >/dev/null 2>&1 && ! pgrep -x jackdbus >/dev/null 2>&1; then
  rm -rf /dev/shm/jack-shm-registry /dev/shm/jack_* /dev/shm/jack-[0-9]* 2>/dev/null || true
fi
build="${BUILD_DIR:-build}"
jobs="${JOBS:-$(nproc)}"
test_jobs="${TEST_JOBS:-$jobs}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELT_SANITIZE="${KELT_SANITIZE:-}" \
  -DKELT_BENCH="${KELT_BENCH:-ON}"
cmake --build "$build" -j"$jobs" ${BUILD_TARGET:+--target "$BUILD_TARGET"}
on_display="$PWD/tests/gui/on-display.sh"
cd "$build"
# A selection of tests (CTEST_ARGS) may leave one of the two runs empty.
no_tests="${KELT_NO_TESTS:-error}"
[ -z "${CTEST_ARGS:-}" ] || no_tests="${KELT_NO_TESTS:-ignore}"
status=0
# shellcheck disable=SC2086
ctest -j"$test_jobs" --output-on-failure --no-tests="$no_tests" -LE '^display$' ${CTEST_ARGS:-} || status=$?
# The display pass runs only when the selection holds display tests, so a
# run's last summary is never that of an empty pass.
# shellcheck disable=SC2086
display_tests="$(ctest -N -L '^display$' ${CTEST_ARGS:-} | sed -n 's/^Total Tests: //p')"
if [ "${display_tests:-0}" -gt 0 ]; then
  echo "=== tests on a virtual display ==="
  # shellcheck disable=SC2086
  "$on_display" ctest -j"$test_jobs" --output-on-failure -L '^display$' ${CTEST_ARGS:-} || status=$?
fi
exit "$status"
