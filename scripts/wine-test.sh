#!/usr/bin/env bash
# ctest's emulator for the Windows test programs (cmake/mingw-w64-x86_64.cmake):
# runs one under wine. On a busy host wine now and then ends a program before
# it has run anything, non-zero and silent (scripts/test-windows.sh turns
# wine's messages off). Such a start is said on standard error with its
# status and made again, for up to 30 s; a program that printed anything is
# never run twice, so a test that fails still fails.
set -u -o pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
deadline=$((SECONDS + 30))
while :; do
  started=$(date +%s%N)
  wine "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  [ "$rc" -eq 0 ] || [ -s "$out" ] && exit "$rc"
  ms=$((($(date +%s%N) - started) / 1000000))
  if [ "$SECONDS" -ge "$deadline" ]; then
    echo "wine-test: wine ended $1 with status $rc after $ms ms, before it printed anything; not started again (30 s)" >&2
    exit "$rc"
  fi
  echo "wine-test: wine ended $1 with status $rc after $ms ms, before it printed anything; starting it again" >&2
  sleep 0.5
done
