#!/usr/bin/env bash
# Sets up, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test (the fuzz corpora are replayed as ordinary tests); then
# builds for Windows and runs the Windows tests under wine (test-windows.sh).
# The same tree builds the suites of the sixteen-byte scans once more with
# their plain bodies (process/ByteScan.h; add_plain_scan_test in
# cmake/Recipes.cmake), which no x86-64 build uses otherwise: their tests,
# named plain_scans.*, run with the others.
#
# scripts/test.sh --valgrind: builds without sanitizers (build-vg) and runs the
# end-to-end suites (tests/e2e: the agent, custom providers, svrmon, diskwatch,
# rollups, SNMP, CIM, Availability and script tables, log monitor; and
# tests/system) with provagent and its client programs under valgrind's
# memcheck; fails on any memory error or definite leak they report.
# VALGRIND_TESTS=<regex> runs only the matching tests (ctest -R), e.g.
# VALGRIND_TESTS='Snmp|Cim|AvailabilityScript|LogMonitor'.
#
# scripts/test.sh --tsan: builds with ThreadSanitizer (build-tsan) and runs
# the tests of the threaded core (agent, results, provider server, framework,
# query classes) and the end-to-end suites; every process writes its reports
# to one log a process, and any report fails the run. TSAN_TESTS=<regex>
# runs only the matching tests.
#
# scripts/test.sh --thread-safety: builds everything with clang (build-tsa)
# and -Wthread-safety -Werror: code that breaks a lock rule the annotations
# of process/Mutex.h write down (GUARDED_BY, REQUIRES, ACQUIRED_AFTER) does
# not build. Then clang reads every product source of the Windows build for
# the mingw-w64 target under the same rules (scripts/thread-safety-windows.py
# says what it takes and leaves out): the Windows tree is only configured
# (build-tsa-win), never built. Nothing runs.
#
# scripts/test.sh --under-load: the same run (build-test, then the Windows
# lane) with every test under CPU load: once both trees are built,
# `stress-ng --cpu 16` runs beside the tests until they end (its --timeout,
# UNDER_LOAD_SECONDS, default 7200, only bounds a run that is cut short). A
# test waits for the event it checks, never for a time, so each must pass on
# a busy machine as on an idle one.
#
# scripts/test.sh --again-under-load: runs the ASan/UBSan suite of an
# existing build-test tree once more (no set-up, no build) beside
# `stress-ng --cpu <twice the cores>`, as CI does after its other lanes;
# the tests that failed are named at the end and in
# build-test/Testing/Temporary/LastTestsFailedUnderLoad.log.
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs built here refuse files and programs their group may write
# (a umask of 002 would make every one so): what this run makes is 0755.
umask 022

# The tests of tests/docs read the targets from CMake's file API: the query
# is there before the first configure of the tree $1 (the top CMakeLists.txt
# keeps it for the next).
ask_for_codemodel() {
  mkdir -p "$1/.cmake/api/v1/query"
  touch "$1/.cmake/api/v1/query/codemodel-v2"
}

# Configures and builds the folder $1 with the cmake options that follow, and
# makes its per-process log folder $1/$2 (in $logs) anew.
build_with_logs() {
  local build=$1 folder=$2
  shift 2
  ask_for_codemodel "$build"
  cmake -S . -B "$build" -G Ninja "$@"
  cmake --build "$build" -j"$(nproc)"
  logs=$PWD/$build/$folder
  rm -rf "$logs"
  mkdir -p "$logs"
}

# Runs the suites that follow in the build $1 with $2 jobs, a test limit of
# $3 seconds and, when $4 is not empty, only the tests it matches; sets
# status to 1 when one fails.
run_suites() {
  local build=$1 jobs=$2 limit=$3 only=$4 suite
  shift 4
  for suite in "$@"; do
    [ -d "$build/$suite" ] || continue
    ctest --test-dir "$build/$suite" -j"$jobs" --output-on-failure --timeout "$limit" -LE load \
      ${only:+-R "$only"} || status=1
  done
}

if [ "${1:-}" = --valgrind ]; then
  WITH_VALGRIND=1 scripts/setup.sh
  build=${BUILD_DIR:-build-vg}
  jobs=${VALGRIND_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}
  build_with_logs "$build" valgrind -DSANITIZE=OFF -DCMAKE_BUILD_TYPE=Debug -DTEST_TIME_LIMIT=3000
  # One log per process; the tests read the programs' own output unchanged.
  export E2E_WRAPPER="valgrind --tool=memcheck --error-exitcode=97 --leak-check=full --errors-for-leak-kinds=definite --track-fds=no --vgdb=no --num-callers=30 --suppressions=$PWD/scripts/valgrind.supp --log-file=$logs/%p.log"
  export E2E_TIME_SCALE=${E2E_TIME_SCALE:-20}
  status=0
  run_suites "$build" "$jobs" 3000 "${VALGRIND_TESTS:-}" tests/e2e tests/system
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

if [ "${1:-}" = --tsan ]; then
  scripts/setup.sh
  build=${BUILD_DIR:-build-tsan}
  build_with_logs "$build" tsan -DTSAN=ON -DCMAKE_BUILD_TYPE=Debug -DTEST_TIME_LIMIT=600
  # Reports go to the logs, so a program under test keeps its own output and
  # its exit code; the scan below fails the run.
  export TSAN_OPTIONS="log_path=$logs/tsan second_deadlock_stack=1 history_size=4 suppressions=$PWD/scripts/tsan.supp"
  export E2E_TIME_SCALE=${E2E_TIME_SCALE:-3}
  status=0
  run_suites "$build" "$(nproc)" 600 "${TSAN_TESTS:-}" \
    tests/agent tests/results tests/provider_server tests/platform/framework tests/query_classes tests/e2e
  reports=$(ls "$logs" | wc -l)
  for log in "$logs"/*; do
    [ -e "$log" ] || continue
    echo "=== $log"
    grep -E "WARNING: ThreadSanitizer|^    #[0-9]+ " "$log" | head -30
  done
  echo "tsan: $reports processes reported"
  [ "$reports" = 0 ] || status=1
  exit $status
fi

if [ "${1:-}" = --thread-safety ]; then
  scripts/setup.sh
  build=${BUILD_DIR:-build-tsa}
  CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DTHREAD_SAFETY=ON -DCMAKE_BUILD_TYPE=Debug
  cmake --build "$build" -j"$(nproc)"
  cmake -S . -B "$build-win" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DBUILD_TESTING=OFF >/dev/null
  python3 scripts/thread-safety-windows.py "$build-win" "$(nproc)"
  echo "thread-safety: the lock rules hold"
  exit 0
fi

if [ "${1:-}" = --again-under-load ]; then
  build=${BUILD_DIR:-build-test}
  [ -f "$build/CTestTestfile.cmake" ] || { echo "test: $build is not built" >&2; exit 1; }
  cpus=$(( $(nproc) * 2 ))
  stress-ng --cpu "$cpus" --timeout "${UNDER_LOAD_SECONDS:-7200}" --quiet &
  stress=$!
  trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
  echo "test: stress-ng --cpu $cpus (pid $stress) runs beside the tests"
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
  failed=$build/Testing/Temporary/LastTestsFailedUnderLoad.log
  # The quiet run's list stays for CI to name (LastTestsFailedBefore.log).
  rm -f "$failed"
  if [ -f "$build/Testing/Temporary/LastTestsFailed.log" ]; then
    mv "$build/Testing/Temporary/LastTestsFailed.log" "$build/Testing/Temporary/LastTestsFailedBefore.log"
  fi
  status=0
  ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 150 -LE load || status=1
  if [ "$status" != 0 ]; then
    cp "$build/Testing/Temporary/LastTestsFailed.log" "$failed" 2>/dev/null || true
    echo "test: failed under load:"
    sed 's/^/  /' "$failed" 2>/dev/null || true
  fi
  exit $status
fi

scripts/setup.sh

build=${BUILD_DIR:-build-test}
jobs=$(nproc)
ask_for_codemodel "$build"
cmake -S . -B "$build" -G Ninja -DSANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build "$build" -j"$jobs"

if [ "${1:-}" = --under-load ]; then
  # Built before the load starts, so that only the tests run under it.
  SKIP_SETUP=1 scripts/test-windows.sh --build-only
  stress-ng --cpu 16 --timeout "${UNDER_LOAD_SECONDS:-7200}" --quiet &
  stress=$!
  trap 'kill "$stress" 2>/dev/null || true; wait "$stress" 2>/dev/null || true' EXIT
  echo "test: stress-ng --cpu 16 (pid $stress) runs beside the tests"
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# The full-length load test (label "load") runs on its own: ctest -L load.
# A test that starts programs may run TEST_TIME_LIMIT (240 s), any other 150 s.
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 150 -LE load || status=1

# The same tree built for Windows, its tests under wine.
SKIP_SETUP=1 scripts/test-windows.sh || status=1
exit $status
