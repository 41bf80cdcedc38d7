#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz, clang) and runs every one of them
# for the given number of seconds, several at a time, at the lowest priority.
#
#   scripts/fuzz.sh [-j jobs] [-t target]... [seconds]
#
#   seconds    run time of each target (default 60)
#   -j jobs    targets run at once (default: half the processors)
#   -t target  run only this target (repeatable); default: every target
#
# Each target fuzzes a work corpus of its own, kept between runs in
# $FUZZ_WORK/<target>/corpus (default build-fuzz/fuzzwork) and seeded from the
# repository's corpus tests/fuzz/<target>. Extra libFuzzer flags for a target
# are read from tests/fuzz/<target>.options (one per line). Findings (crash,
# leak, timeout, out-of-memory inputs) go to $FUZZ_WORK/<target>/findings-<time>/.
# An input running longer than $FUZZ_TIMEOUT seconds (default 30, generous so
# that a loaded machine does not pass for a hang) is a timeout.
# Prints per target the runs executed, the corpus size and the findings;
# exits 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

jobs=$(( $(nproc) / 2 ))
[ "$jobs" -ge 1 ] || jobs=1
targets=()
while getopts "j:t:h" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    t) targets+=("$OPTARG") ;;
    *) sed -n '2,19p' "$0"; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=${1:-60}
case $seconds in (''|*[!0-9]*) echo "seconds must be a number: $seconds" >&2; exit 2 ;; esac

build=${BUILD_DIR:-build-fuzz}
work=${FUZZ_WORK:-$build/fuzzwork}
[ "${#targets[@]}" -gt 0 ] || mapfile -t targets < <(sed -n 's/^add_fuzz_target(\([A-Za-z0-9_]*\).*/\1/p' tests/fuzz/CMakeLists.txt)
[ "${#targets[@]}" -gt 0 ] || { echo "no fuzz targets found" >&2; exit 2; }

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DFUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target "${targets[@]/%/_fuzz}"

stamp=$(date -u +%Y%m%dT%H%M%S)
timeout=${FUZZ_TIMEOUT:-30}
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 dir="$work/$1"
  local findings="$dir/findings-$stamp"
  mkdir -p "$dir/corpus" "$findings"
  cp -n "$root/tests/fuzz/$name"/* "$dir/corpus/" 2>/dev/null || true
  ls "$dir/corpus" | wc -l >"$dir/corpus-before"
  local options=()
  [ -f "$root/tests/fuzz/$name.options" ] && mapfile -t options < <(grep -v '^\s*\(#\|$\)' "$root/tests/fuzz/$name.options")
  set +e
  nice -n 19 "$build/tests/fuzz/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout="$timeout" \
    -artifact_prefix="$findings/" -print_final_stats=1 "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $name for $seconds s"
  run_one "$name" &
  running=$((running + 1))
done
wait

failed=0
printf '\n%-18s %12s %16s  %s\n' target runs corpus findings
for name in "${targets[@]}"; do
  dir="$work/$name"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  before=$(cat "$dir/corpus-before")
  after=$(ls "$dir/corpus" | wc -l)
  found=$(ls "$dir/findings-$stamp" | grep -v '^slow-unit-' || true)
  status=$(cat "$dir/status")
  [ -n "$found" ] || rmdir "$dir/findings-$stamp" 2>/dev/null || true
  summary=none
  if [ -n "$found" ]; then
    summary="$(echo "$found" | wc -l) in $dir/findings-$stamp: $(echo "$found" | sed 's/-.*//' | sort | uniq -c | xargs)"
    failed=1
  elif [ "$status" != 0 ]; then
    summary="fuzzer ended with status $status, see $dir/log"
    failed=1
  fi
  printf '%-18s %12s %16s  %s\n' "$name" "${runs:-?}" "$after (+$((after - before)))" "$summary"
done
exit $failed
