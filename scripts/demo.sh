#!/usr/bin/env bash
# The whole system on a stand-in Siebel Server (examples/siebel-demo): sets
# up, builds, prepares the stand-in installation in a temporary directory,
# starts provagent with svrmon and diskwatch, prints every table through
# ymfctl (the Availability table with the collectors' processes and a
# functionality test of the server among them), shuts a component down with
# a take-action command and shows the change in the next sample, then stops
# the agent.
set -euo pipefail
cd "$(dirname "$0")/.."
# The programs built here refuse files and programs their group may write
# (a umask of 002 would make every one so): what this run makes is 0755.
umask 022
repo=$PWD
scripts/setup.sh --demo

# Only the programs the demonstration runs: no tests, no benchmarks.
build=${BUILD_DIR:-build-demo}
built=$(date +%s)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target provagent svrmon_demo diskwatch cmdexec ymfctl
case $build in /*) bin=$build ;; *) bin=$repo/$build ;; esac
ymfctl=$bin/tools/ymfctl
began=$(date +%s)

# A short path: svrmon's srvrmgr command lines name the installation four
# times in at most 384 characters.
work=$(mktemp -d /tmp/sbl.XXXXXX)
examples/siebel-demo/prepare.sh "$work" "$bin" >/dev/null
root=$work/siebel

echo
echo "== The stand-in Siebel installation (not Siebel software) is in $root"
echo "   svrmon runs with its clock sped up 60 times: srvrmgr every 5 s instead of every 5 minutes."

# The agent's environment: demo.env, and the administrator password, made up
# for this run and kept in the environment only (the stand-in srvrmgr
# accepts it as DEMO_PASSWORD).
while IFS= read -r line; do
  [ -n "$line" ] && export "${line?}"
done <"$work/demo.env"
for name in $(env | sed -n 's/^\(XSG_SIEBEL_GATEWAY_NS_ROOT\|XSG_LOCAL_DEBUG\|XSG_FILESYS_AVERAGE_[A-Z_]*\|CP_PORT\|TASKLOGNAME\)=.*/\1/p'); do
  unset "$name"
done
password="Demo-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
export XSG_SIEBEL_ADMINPASSWORD=$password DEMO_PASSWORD=$password
export ZVW_TLG1="ERROR DETAIL >$work/logs/provagent.log"
ctl() { "$ymfctl" --socket "$YMF_CONTROL_SOCKET" "$@"; }

# A wait that gives up says so and shows what the agent said, then ends the
# demonstration: wait_for <seconds> <what> <command>...
wait_for() {
  local seconds=$1 what=$2
  shift 2
  local until=$(($(date +%s) + seconds))
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null || [ "$(date +%s)" -ge "$until" ]; then
      echo >&2
      if kill -0 "$pid" 2>/dev/null; then
        echo "demo: $what: not within $seconds s" >&2
      else
        echo "demo: $what: provagent has ended" >&2
      fi
      for log in agent.err agent.out provagent.log; do
        [ -s "$work/logs/$log" ] || continue
        echo "--- last lines of $work/logs/$log" >&2
        tail -n 20 "$work/logs/$log" >&2
      done
      exit 1
    fi
    sleep 0.5
  done
}

echo
echo "== Starting provagent inst1 TEST on $AGENT_REF_FILE"
(cd "$work" && exec "$bin/agent/provagent" inst1 TEST >"$work/logs/agent.out" 2>"$work/logs/agent.err") &
pid=$!
stop_agent() {
  if kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid"
    wait "$pid" || true
  fi
}
trap stop_agent EXIT

loaded() { ctl STATUS | grep -q '^LOADER done'; }
wait_for 60 "the agent answering and its tables loaded" loaded
ctl TABLES | sed 's/^/   /'

tables="KZYCOMPD KZYTASKD KZYSRVR KZYCOMPN KZYFS KZYFILES KZYPOBJST KZYAVAIL"
rows() { ctl SAMPLE KZYAGENT "$1" | awk 'NR > 1 && !/^END/' | wc -l; }
all_have_rows() {
  for table in $tables; do
    [ "$(rows "$table")" -gt 0 ] || return 1
  done
}
echo
echo "== Waiting until every table has rows"
wait_for 90 "every table with rows ($tables)" all_have_rows

# A sample as an aligned table: without ORIGINNODE and Timestamp (or only
# the columns named in $3, comma-separated), the installation's path
# shortened to $ROOT, texts cut to 60 characters.
show() {
  echo
  echo "-- $2 ($1)"
  ctl SAMPLE KZYAGENT "$1" | align "${3:-}"
}
align() {
  awk -F'\t' -v root="$root" -v wanted="$1" '
    /^END/ { next }
    NR == 1 {
      if (wanted == "") { for (i = 3; i <= NF; i++) pick[++cols] = i }
      else { n = split(wanted, names, ","); for (k = 1; k <= n; k++) for (i = 1; i <= NF; i++) if ($i == names[k]) pick[++cols] = i }
    }
    {
      for (c = 1; c <= cols; c++) {
        v = $pick[c]
        if (root != "") gsub(root, "$ROOT", v)
        if (length(v) > 60) v = substr(v, 1, 57) "..."
        cell[NR, c] = v
        if (length(v) > width[c]) width[c] = length(v)
      }
      rows = NR
    }
    END {
      for (r = 1; r <= rows; r++) {
        line = "   "
        for (c = 1; c <= cols; c++) line = line sprintf("%-" width[c] "s  ", cell[r, c])
        sub(/ +$/, "", line)
        print line
        if (r == 1) {
          line = "   "
          for (c = 1; c <= cols; c++) { d = ""; for (k = 0; k < width[c]; k++) d = d "-"; line = line d "  " }
          sub(/ +$/, "", line)
          print line
        }
      }
    }'
}
show KZYCOMPD "Comp_Detail: the server's components (srvrmgr list comps)"
show KZYTASKD "Task_Detail: its tasks (srvrmgr list tasks); Task is a formula"
show KZYSRVR "Siebel_Server: the server (srvrmgr list servers)"
show KZYCOMPN "Comp_Name: component processes (from the server log)"
show KZYFS "File_System: file systems of the installation; Free_MB_Per_Sec is a rate, Used_MB a formula"
show KZYFILES "Files: Siebel directories and files"
show KZYPOBJST "Performance_Object_Status: each table's status and error code"

# The collectors' children (srvrmgr and du runs) live a fraction of a
# second: take the first of a few samples that shows one.
avail_columns=Application_Component,Name,Status,PID,Virtual_Size,Working_Set_Size,Thread_Count,Percent_User_Time,Functionality_Test_Status,Functionality_Test_Message,Command_Line
for _ in $(seq 20); do
  sample=$(ctl SAMPLE KZYAGENT KZYAVAIL)
  printf '%s\n' "$sample" | grep -q -e ' runs of svrmon' -e 'Measurements of diskwatch' && break
  sleep 0.5
done
echo
echo "-- Availability: the collectors' processes and their children, and a functionality test of the server (KZYAVAIL)"
echo "   Status: 1 running, 0 not running, 4 test passed, 5 test failed, 3 undetermined; sizes in MB, times in percent."
printf '%s\n' "$sample" | align "$avail_columns"

state() {
  ctl SAMPLE KZYAGENT KZYCOMPD | awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; i++) c[$i] = i; next }
    $c["Component_Alias"] == "WfProcMgr" { print $c["Run_State"] }'
}
echo
echo "== Take action: shutting down the component WfProcMgr (its state now: $(state))"
echo "\$ ymfctl ACTION 'ShutdownComp [WfProcMgr]'"
ctl --wait 60 ACTION 'ShutdownComp [WfProcMgr]' | sed 's/^/   /'
shut_down() { [ "$(state)" = Shutdown ]; }
wait_for 90 "WfProcMgr shown as Shutdown" shut_down
echo "   WfProcMgr's state in the next sample: $(state)"
show KZYCOMPD "Comp_Detail after the action"

echo
echo "== Stopping the agent: kill -TERM $pid"
trap - EXIT
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
echo "   provagent ended with status $status"

# No file of the run may hold the password.
sleep 1
if grep -rlF -- "$password" "$work" >"$work/logs/password-check.txt" 2>/dev/null; then
  echo "   PASSWORD CHECK FAILED: the administrator password is in:" >&2
  sed 's/^/     /' "$work/logs/password-check.txt" >&2
  exit 1
fi
echo "   Password check: the administrator password is in no file under $work"

echo
echo "Demo run took $(($(date +%s) - began)) s ($((began - built)) s to build before it). Files of the run:"
echo "  trace log (provagent, svrmon, diskwatch): $work/logs/provagent.log"
echo "  take-action log (cmdexec):                $work/ShutdownComp.log"
echo "  calls of the stand-in srvrmgr and su:     $work/logs/siebel-calls.log"
echo "  agent's OUT.LOG:                          $work/KZYAGENTOUT.LOG"
exit "$status"
