#!/bin/sh
# Prepares one run of the Siebel demonstration in DIR (made if missing):
#   ROOT          a copy of the stand-in Siebel installation (default
#                 DIR/siebel), with some data in its log archive and docking
#                 directories. Keep its path short (24 characters or so):
#                 svrmon builds each srvrmgr command line, which names the
#                 root four times, in at most 384 characters;
#   DIR/bin       svrmon (the sped-up svrmon_demo), diskwatch and cmdexec of
#                 BUILD_DIR, found there by the agent and its tasks, and
#                 siebel_server_state, the functionality test of the server;
#   DIR/agent.xml the agent configuration;
#   DIR/demo.env  the agent's environment, one NAME=value a line (values
#                 are not quoted). It holds no password: the caller sets
#                 XSG_SIEBEL_ADMINPASSWORD (and DEMO_PASSWORD, the one the
#                 stand-in srvrmgr accepts) in the environment, and unsets
#                 XSG_SIEBEL_GATEWAY_NS_ROOT (this installation has no
#                 gateway name server).
# Usage: prepare.sh DIR BUILD_DIR [ROOT]
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: $0 DIR BUILD_DIR [ROOT]" >&2
    exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$1"
dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for program in "$build/examples/siebel-demo/svrmon_demo" "$build/diskwatch/diskwatch" "$build/cmdexec/cmdexec"; do
    if [ ! -x "$program" ]; then
        echo "prepare.sh: $program is not built" >&2
        exit 1
    fi
done

root=${3:-$dir/siebel}
mkdir -p "$root"
root=$(cd "$root" && pwd)
cp -R "$here/siebel/." "$root"
server=$root/enterprises/SBA_81/SRV1

# Times, host and paths of this run in the tables, log and environment script.
start=$(date '+%Y-%m-%d %H:%M:%S')
host=$(uname -n)
for file in "$root/scenario/tasks" "$root/scenario/servers" "$server/log/SBA_81.SRV1.log" "$root/siebenv.sh" \
    "$root/siebenv.csh"; do
    sed -e "s|@START@|$start|g" -e "s|@HOST@|$host|g" -e "s|@ROOT@|$root|g" "$file" >"$file.new"
    mv "$file.new" "$file"
done

# su starts the owner's side afresh, as on a real host: the stand-in scripts
# that run as the owner find their log through the environment script.
printf 'DEMO_ARGLOG=%s\nexport DEMO_ARGLOG\n' "$dir/logs/siebel-calls.log" >>"$root/siebenv.sh"
printf 'setenv DEMO_ARGLOG %s\n' "$dir/logs/siebel-calls.log" >>"$root/siebenv.csh"

# Some data for diskwatch: archived logs, docking files of two mobile
# clients and of the transaction processor. Sizes in MB.
data() {
    mkdir -p "$(dirname "$1")"
    dd if=/dev/zero of="$1" bs=1048576 count="$2" 2>/dev/null
}
data "$server/logarchive/1/SBA_81.SRV1.log" 2
data "$server/logarchive/1/EIM_4716.log" 1
data "$server/logarchive/2/SBA_81.SRV1.log" 3
data "$server/docking/CLIENT1/inbox/00000001.dx" 1
data "$server/docking/CLIENT2/outbox/00000007.dx" 2
data "$server/docking/TXNPROC/00000012.dx" 1

# The server and its gateway run (for the stand-in ps).
mkdir -p "$root/run" "$root/state"
: >"$root/run/processes"
"$root/bin/start_ns" >/dev/null
"$root/bin/start_server" -e SBA_81 SRV1 >/dev/null

# Root runs srvrmgr only from an installation nobody else can change.
chmod -R go-w "$root"

mkdir -p "$dir/bin" "$dir/home/wxlagt6" "$dir/logs"
# A copy, not a link: the agent runs a client program as the file a link
# leads to, under that file's name, and the demo's tables look for svrmon.
cp "$build/examples/siebel-demo/svrmon_demo" "$dir/bin/svrmon"
ln -sf "$build/diskwatch/diskwatch" "$dir/bin/diskwatch"
ln -sf "$build/cmdexec/cmdexec" "$dir/bin/cmdexec"
cp "$here/server_state.sh" "$dir/bin/siebel_server_state"
# The installed agent.xml with the demonstration's functionality test.
sed '/^<\/agent>/d' "$here/agent.xml" >"$dir/agent.xml"
cat "$here/ping.xml" >>"$dir/agent.xml"
echo '</agent>' >>"$dir/agent.xml"

cat >"$dir/demo.env" <<END
AGENT_REF_FILE=$dir/agent.xml
UMX_BINPATH=$dir
YMF_CONTROL_SOCKET=$dir/ctl.sock
UMX_DP_CACHE_TTL=2
UMX_DP_ACTION_TIMEOUT=60
PATH=$dir/bin:$root/hostbin:${PATH:-/usr/bin:/bin}
QUILLANHOME=$dir/home
XSG_INSTANCE_NAME=inst1
XSG_SIEBEL_INSTALL_ROOT=$root
XSG_SIEBEL_ENTERPRISE=SBA_81
XSG_SIEBEL_SERVERNAME=SRV1
XSG_SIEBEL_GATEWAY=gateway1
XSG_SIEBEL_ADMINID=SADMIN
XSG_SIEBEL_VERSION=8.1.1
XSG_SU_PROGRAM=$root/hostbin/su
XSG_SRVRMGR_POLL_MINUTES=5
SVRMON_DEMO_SPEEDUP=60
XSG_FILESYS_POLL_MINUTES=5
XSG_SECONDS_PER_MINUTE=1
DEMO_TICK_SECONDS=4
DEMO_ARGLOG=$dir/logs/siebel-calls.log
ZVW_TLG1=ERROR >$dir/logs/provagent.log
END
