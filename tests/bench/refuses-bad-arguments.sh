#!/usr/bin/env bash
# One bench program against a table of bad command lines: each must be
# refused before anything is measured, with the usage on standard error,
# nothing on standard output and exit status 2.
#   refuses-bad-arguments.sh PROGRAM 'ARGS' ['ARGS'...]
# Each ARGS is one command line, split at spaces.
set -uo pipefail
program="$1"
shift
out="$(mktemp -d /tmp/kelt-bench-args-XXXXXX)"
trap 'rm -rf "$out"' EXIT
failures=0
for args in "$@"; do
  # shellcheck disable=SC2086
  (cd "$out" && timeout 30 "$program" $args > "$out/stdout" 2> "$out/stderr")
  status=$?
  if [ "$status" -ne 2 ]; then
    echo "FAIL: $(basename "$program") $args: exit status $status, expected 2"
    failures=$((failures + 1))
  elif [ -s "$out/stdout" ]; then
    echo "FAIL: $(basename "$program") $args: wrote to standard output:"
    head -5 "$out/stdout"
    failures=$((failures + 1))
  elif ! grep -qi "usage" "$out/stderr"; then
    echo "FAIL: $(basename "$program") $args: no usage on standard error:"
    head -5 "$out/stderr"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "PASS: $(basename "$program") refused $# bad command lines"
exit $((failures > 0))
