#!/usr/bin/env bash
# Each script answers --help with its usage on standard output and status 0
# without doing its job; a wrong argument gets the usage on standard error
# and status 2; run-main.sh builds with JOBS jobs. The jobs check runs a copy
# of run-main.sh beside stand-ins for the scripts it calls and for cmake,
# which only write down how they were called.
#   scripts_test.sh SCRIPTS_DIR
set -uo pipefail
scripts="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # what, then the condition's command
  local what="$1"
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}

# script | a wrong argument ("" when the script takes any) | text its usage holds
rows=(
  "run-main.sh|--bogus|JOBS"
  "run-tests.sh|--bogus|TEST_JOBS"
  "main-job.sh|--bogus|OUT_DIR"
  "blipforge-session.sh|--bogus|OUT_DIR"
  "blipforge-headless.sh|--bogus|RUN_DIR"
  "install-deps.sh|--bogus|Debian packages"
  "kelt-configure.sh|--bogus|BUILD_DIR"
  "fuzz-converter.sh||module_chain"
)
for row in "${rows[@]}"; do
  IFS='|' read -r script wrong text <<< "$row"
  # A --help that ran the job would call these: each leaves a trace.
  mkdir -p "$work/path"
  for tool in cmake apt-get sudo jackd xvfb-run clang++ dpkg-query; do
    printf '#!/bin/sh\necho "%s $*" >> "%s/ran"\nexit 1\n' "$tool" "$work" > "$work/path/$tool"
    chmod +x "$work/path/$tool"
  done
  rm -f "$work/ran"
  out="$(cd "$work" && PATH="$work/path:$PATH" bash "$scripts/$script" --help 2> "$work/err")"
  status=$?
  check "$script --help: status 0 ($status)" [ "$status" -eq 0 ]
  check "$script --help: the usage on standard output" grep -q "^usage: ${script}" <<< "$out"
  check "$script --help: says $text" grep -q -- "$text" <<< "$out"
  check "$script --help: runs nothing" [ ! -e "$work/ran" ]
  if [ -n "$wrong" ]; then
    out="$(cd "$work" && PATH="$work/path:$PATH" bash "$scripts/$script" "$wrong" 2> "$work/err")"
    status=$?
    check "$script $wrong: status 2 ($status)" [ "$status" -eq 2 ]
    check "$script $wrong: the usage on standard error, nothing on standard output" \
      bash -c 'grep -q "^usage: " "$1" && [ -z "$2" ]' _ "$work/err" "$out"
    check "$script $wrong: runs nothing" [ ! -e "$work/ran" ]
  fi
done

# run-main.sh with JOBS: the build gets -j<JOBS>; without JOBS, every CPU.
tree="$work/tree"
mkdir -p "$tree/scripts" "$tree/bin"
cp "$scripts/run-main.sh" "$tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$tree/scripts/install-deps.sh"
printf '#!/bin/sh\necho "main-job $*" >> "%s/calls"\n' "$tree" > "$tree/scripts/main-job.sh"
printf '#!/bin/sh\necho "cmake $*" >> "%s/calls"\n' "$tree" > "$tree/bin/cmake"
chmod +x "$tree/bin/cmake"
for jobs in 3 ""; do
  rm -f "$tree/calls"
  # The run's own BUILD_DIR (a sanitizer run sets one) is not the user's.
  if [ -n "$jobs" ]; then
    env -u BUILD_DIR JOBS="$jobs" PATH="$tree/bin:$PATH" bash "$tree/scripts/run-main.sh" > /dev/null 2>&1
    want="-j3"
  else
    env -u BUILD_DIR -u JOBS PATH="$tree/bin:$PATH" bash "$tree/scripts/run-main.sh" > /dev/null 2>&1
    want="-j$(nproc)"
  fi
  check "run-main.sh with JOBS='$jobs' builds with $want" grep -q -- "^cmake --build build $want\$" "$tree/calls"
  check "run-main.sh with JOBS='$jobs' then runs the main job" grep -q "^main-job build$" "$tree/calls"
done

if [ "$failures" -ne 0 ]; then
  echo "scripts: $failures checks failed"
  exit 1
fi
echo "scripts: every check held"
