#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench or $BUILD_DIR) and runs them,
# printing one table: every figure next to its reference, their ratio, the
# goal and whether it was met. Each figure and its reference are measured in
# the same run (medians of 5 runs after a warm-up), so the ratio holds on a
# busy machine; the absolute times do not.
#
#   scripts/bench.sh            full run (~15 minutes: footprint 10 min, load 60 s)
#   scripts/bench.sh --quick    footprint 60 s and load 10 s
#
# Exit status: 0 when every benchmark ran (goals missed or not), 1 when one
# failed to run, 2 on bad usage.
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs built here refuse files and programs their group may write
# (a umask of 002 would make every one so): what this run makes is 0755.
umask 022

quick=0
for arg in "$@"; do
  case $arg in
    --quick) quick=1 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument $arg (--quick)" >&2; exit 2 ;;
  esac
done

scripts/setup.sh

# The footprint's peers, measured beside ours when installed: only the
# benchmark runs them, so no service of theirs stays running.
if ! [ -x /usr/bin/prometheus-node-exporter ] || ! [ -x /usr/sbin/zabbix_agentd ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    apt-get install -y prometheus-node-exporter zabbix-agent >/dev/null || true
    for service in prometheus-node-exporter zabbix-agent; do
      if [ -d /run/systemd/system ]; then
        systemctl disable --now "$service" >/dev/null 2>&1 || true
      else
        service "$service" stop >/dev/null 2>&1 || true
      fi
    done
  else
    echo "bench.sh: without prometheus-node-exporter and zabbix-agent the footprint has no peers" >&2
  fi
fi
build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${JOBS:-$(nproc)}" --target benchmarks
bin=$build/bench

if [ $quick = 1 ]; then
  load_seconds=10 footprint=(--seconds=60 --interval=2 --from=20)
else
  load_seconds=60 footprint=(--seconds=600 --interval=5 --from=120)
fi

out=$(mktemp /tmp/bench.XXXXXX)
trap 'rm -f "$out"' EXIT
status=0
run() {
  local name=$1
  shift
  if [ ! -x "$bin/$name" ]; then
    echo "ROW|$name|not built|-|-|-|FAILED" >>"$out"
    status=1
    return
  fi
  echo "running $name $*" >&2
  if ! "$bin/$name" "$@" >>"$out"; then
    echo "ROW|$name|did not run through (see above)|-|-|-|FAILED" >>"$out"
    status=1
  fi
}
run bench_agent --sizes=100,1000,20000 --runs=5 --clients=16 --load-rows=1000 --load-seconds=$load_seconds
run bench_agent --sizes=1000,20000 --runs=5 --clients=0 --load-seconds=0 --delta=1
run bench_agent --sizes=100000 --runs=3 --clients=0 --load-seconds=0 --action=0
run bench_agent --sizes=100000 --runs=3 --clients=0 --load-seconds=0 --action=0 --delta=1
run bench_agent --sizes=100000 --runs=3 --clients=0 --load-seconds=0 --action=0 --formula=1
run bench_agent --order-memory=1 --order-sizes=1000,5000,20000,50000,100000 --seed=20261216
run bench_peergate --sockets=10000 --connections=300 --runs=5
run bench_listing --rows=20000 --runs=5
run bench_proctable --runs=5 --sizes=500,2000,4000
run bench_script --runs=20 --rows=200
run bench_cim --instances=1000 --runs=5
run bench_xml --metrics=10000 --runs=5
run bench_formula --rows=20000 --runs=5
run bench_snmp --rows=10000 --runs=3
run bench_snmp_agent --runs=5
run bench_snmp_walk --rows=5000 --runs=5
run bench_logmon --lines=1000000 --runs=5
run bench_footprint "${footprint[@]}"

cpu=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)
mem=$(awk '/^MemTotal/ {printf "%.1f GiB", $2 / 1048576}' /proc/meminfo)
os=$(. /etc/os-release 2>/dev/null && echo "$PRETTY_NAME")
echo
echo "Machine: $(nproc) CPUs, $cpu, $mem, $os, kernel $(uname -r); load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "Run: $([ $quick = 1 ] && echo quick || echo full), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| figure | measured | reference | ratio | goal | goal met |"
echo "|---|---|---|---|---|---|"
grep '^ROW|' "$out" | sed -e 's/^ROW|//' -e 's/|/ | /g' -e 's/^/| /' -e 's/$/ |/'
if grep -q '^NOTE|' "$out"; then
  echo
  grep '^NOTE|' "$out" | sed 's/^NOTE|/- /'
fi
exit $status
