#!/usr/bin/env bash
# Sets up, builds, shows what the build holds, and runs provagent on the
# example configuration, asking its framework what it serves.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh

build=${BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

echo
echo "Built libraries:"
find "$build" -name '*.a' -printf '  %P\n' | sort
echo
echo "Trace output of a small program with ZVW_TLG1='ERROR DETAIL':"
ZVW_TLG1='ERROR DETAIL' "$build/tests/platform/trace_probe" 2>&1 | sed 's/^/  /'

# provagent runs in a working directory of its own (UMX_BINPATH), which also
# holds its control socket, its trace log and its OUT.LOG.
case $build in /*) bin=$build ;; *) bin=$PWD/$build ;; esac
work=$(mktemp -d /tmp/provagent-demo.XXXXXX)
export AGENT_REF_FILE=$PWD/examples/agent.xml
export UMX_BINPATH=$work
export YMF_CONTROL_SOCKET=$work/ctl.sock
export ZVW_TLG1="ERROR DETAIL >$work/provagent.log"
ymfctl=$bin/tools/ymfctl

echo
echo "Starting provagent inst1 TEST on $AGENT_REF_FILE"
(cd "$work" && exec "$bin/agent/provagent" inst1 TEST) &
pid=$!

echo "\$ ymfctl --wait 10 STATUS"
"$ymfctl" --wait 10 STATUS | sed 's/^/  /'
for _ in $(seq 50); do  # the framework runs the agent loader on a thread of its own
  "$ymfctl" STATUS | grep -q '^LOADER done' && break
  sleep 0.1
done
echo "\$ ymfctl TABLES"
tables=$("$ymfctl" TABLES)
if [ -z "$tables" ]; then
  echo "  (no tables: no query class is configured yet)"
else
  printf '%s\n' "$tables" | sed 's/^/  /'
fi
while IFS=$'\t' read -r appl table; do
  [ -n "$appl" ] || continue
  echo "\$ ymfctl COLUMNS $appl $table"
  "$ymfctl" COLUMNS "$appl" "$table" | sed 's/^/  /'
done <<<"$tables"

# One row per configured query class with its status and error code (the
# status class leaves itself out).
echo "\$ ymfctl SAMPLE KZYAGENT KZYPOBJST"
"$ymfctl" SAMPLE KZYAGENT KZYPOBJST | sed 's/^/  /'
echo "\$ ymfctl ACTION 'EchoRc [3]'   (a task whose exit code 3 maps to \"Already running\")"
"$ymfctl" ACTION 'EchoRc [3]' | sed 's/^/  /'

echo "\$ kill -TERM $pid"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "provagent ended with status $status"
echo
echo "Trace log: $work/provagent.log"
echo "OUT.LOG:   $work/KZYAGENTOUT.LOG"
