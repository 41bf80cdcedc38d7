#!/usr/bin/env bash
# Sets up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (the fuzz corpora are replayed as ordinary tests); then
# builds for Windows and runs the Windows tests under wine (test-windows.sh).
#
# scripts/test.sh --valgrind: builds without sanitizers (build-vg) and runs the
# end-to-end suites (tests/e2e: the agent, custom providers, svrmon, diskwatch,
# rollups, SNMP, CIM, Availability and script tables, log monitor; and
# tests/system) with provagent and its client programs under valgrind's
# memcheck; fails on any memory error or definite leak they report.
# VALGRIND_TESTS=<regex> runs only the matching tests (ctest -R), e.g.
# VALGRIND_TESTS='Snmp|Cim|AvailabilityScript|LogMonitor'.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" = --valgrind ]; then
  WITH_VALGRIND=1 scripts/setup.sh
  build=${BUILD_DIR:-build-vg}
  jobs=${VALGRIND_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
  cmake -S . -B "$build" -G Ninja -DSANITIZE=OFF -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$build" -j"$(nproc)"
  logs=$PWD/$build/valgrind
  rm -rf "$logs"
  mkdir -p "$logs"
  # One log per process; the tests read the programs' own output unchanged.
  export E2E_WRAPPER="valgrind --tool=memcheck --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite --track-fds=no --vgdb=no --num-callers=30 --suppressions=$PWD/scripts/valgrind.supp --log-file=$logs/%p.log"
  export E2E_TIME_SCALE=${E2E_TIME_SCALE:-20}
  status=0
  for suite in tests/e2e tests/system; do
    [ -d "$build/$suite" ] || continue
    ctest --test-dir "$build/$suite" -j"$jobs" --output-on-failure --timeout 3000 -LE load \
      ${VALGRIND_TESTS:+-R "$VALGRIND_TESTS"} || status=1
  done
  # A log with errors names its program on the "Command:" line.
  bad=$(grep -l -E "ERROR SUMMARY: [1-9]|definitely lost: [1-9]" "$logs"/*.log 2>/dev/null || true)
  for log in $bad; do
    echo "=== $log: $(grep -m1 'Command:' "$log")"
    grep -E "ERROR SUMMARY|definitely lost|Invalid|uninitialised|Mismatched|by 0x|at 0x" "$log" | head -40
  done
  echo "valgrind: $(ls "$logs" | wc -l) processes checked, $(echo "$bad" | grep -c . || true) with errors or definite leaks"
  [ -z "$bad" ] || status=1
  exit $status
fi

scripts/setup.sh

build=${BUILD_DIR:-build-test}
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# The full-length load test (label "load") runs on its own: ctest -L load.
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 300 -LE load || status=1

# The same tree built for Windows, its tests under wine.
SKIP_SETUP=1 scripts/test-windows.sh || status=1
exit $status
