// Broker Start and Broker Stop (the connection broker's control script on UNIX).
#include "cmdexec/BrokerActions.h"

#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/SystemCalls.h"

namespace cmdexec {

namespace {

// Exit code for a request that is already met: starting a broker that runs, or stopping one that
// does not.
const int INFO_NOTHING_TO_DO = 1;
const int ERROR_FAILED = 2;
// Put in front of the script path with no separator added, so a root is given without a trailing
// slash. While it is empty the path starts at /etc.
std::string scriptRoot;

// An unset variable reads as an empty string, so callers cannot tell unset from empty here.
std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

void readBrokerSettings() { readSiebelSettings(); }

// The broker's program, as the file the broker's process runs is named.
const char* const BROKER_PROGRAM = "cdagent";

// Sets RUNNING. UNIX: a process of root's or the Siebel owner's (by real
// uid) that runs the broker's program, judged by the file it runs: a word
// of its command line or the command name counts for nothing (anyone can
// start su through a link named cdagent, and su runs as root).
bool brokerRunning() {
    // "net start" without a name lists the running services and find keeps the matching lines, so
    // an empty RUNNING means the agent is not among them.
    if (OSType == OS_WINDOWS) {
        setsystemvarFixedLocale("RUNNING", "net start | find \"Resonate Central Dispatch Agent\"");
        return !stringEmpty(env("RUNNING"));
    }
    // serverInstallRoot is dereferenced without a check, so the settings must have been read
    // before this call. The lookup also has to precede the read of SIEBEL_OWNER on the next line.
    ownerLookup(*serverInstallRoot + "/bin/start_server", "SIEBELMgr_SrvrSvcOwner");
    std::string owner = var("SIEBEL_OWNER");
    setvar("RUNNING", {processesRunning(BROKER_PROGRAM, owner)});
    dprintf("RUNNING=%s", {env("RUNNING")});
    return !stringEmpty(env("RUNNING"));
}

// Sets STARTSCRIPT; a missing script ends the run with 14, one that others
// could change (root runs it) with failureMessage and ERROR_FAILED.
void locateScript(const char* failureMessage) {
    // With a root of /tmp/fix this gives /tmp/fix/etc/rc.cdagent on AIX and
    // /tmp/fix/etc/init.d/cdagent on the other UNIX systems.
    setvar("STARTSCRIPT", {scriptRoot + (OSType == OS_AIX ? "/etc/rc.cdagent" : "/etc/init.d/cdagent")});
    if (!fileExists(var("STARTSCRIPT"))) {
        mprintf(msg::no_resonate_central_dispatch_agent_start_script, {var("STARTSCRIPT")});
        finish(RC_FILE_MISSING);
    }
    // Checked after existence, so that a missing script is reported as missing and not as a start
    // or stop failure.
    if (!mayRunItself(var("STARTSCRIPT"))) {
        mprintf(failureMessage);
        finish(ERROR_FAILED);
    }
}

}  // namespace

// Read each time locateScript runs, so it must be set before the action is started.
void setBrokerScriptRoot(const std::string& root) { scriptRoot = root; }

// Returns only 0. The other outcomes leave through finish: 1 when the broker already runs,
// ERROR_FAILED when a start fails, and the missing-file code from locateScript.
int StartBroker(const std::string& arguments) {
    init("SIEBEL_Start_Connection_Broker.log", arguments);
    dprintf("StartBroker(<%s>)", {arguments});
    readBrokerSettings();
    // Windows: net's own words go to the log as well.
    std::string toLog;
    // Both net start commands below append this redirection, so the second adds to the log and
    // does not replace the first one's output.
    if (OSType == OS_WINDOWS)
        toLog = " >> " + cmdWord(var("WEXLOG"), msg::resonate_central_dispatch_agent_start_failed, ERROR_FAILED);
    dbgMessage("1. Verify that the Connection Broker is running");
    if (brokerRunning()) {
        mprintf(msg::siebel_connection_broker_already_running);
        finish(INFO_NOTHING_TO_DO);
    }
    dbgMessage("2. Start the Connection Broker.");
    if (OSType == OS_WINDOWS) {
        // status holds the result of the last command that ran. The Sentinel is started only after
        // the agent came up, and a failure of either one ends in the same error below.
        int status = setsystemvar("RESULT", "net start \"Resonate Central Dispatch Agent\"" + toLog);
        if (status == 0) {
            dbgMessage("The Central Dispatch Sentinel will trigger the Agent, too.");
            status = setsystemvar("RESULT", "net start \"Central Dispatch Sentinel\"" + toLog);
        }
        if (status != 0) {
            mprintf(msg::server_error, {"\"net start\"", env("RESULT")});
            finish(ERROR_FAILED);
        }
    } else {
        locateScript(msg::resonate_central_dispatch_agent_start_failed);
        // The path is quoted because it becomes part of a shell command line.
        if (setsystemvar("RESULT", shq(var("STARTSCRIPT")) + " start ") != 0) {
            mprintf(msg::resonate_central_dispatch_agent_start_failed);
            finish(ERROR_FAILED);
        }
    }
    mprintf(msg::resonate_central_dispatch_agent_started);
    dbgMessage("SUCCESS");
    clean();
    return 0;
}

// On Windows the dependent services go down before the agent, and what was running is noted first
// so that a failed stop can bring it back. On UNIX the control script does the whole job. As in
// StartBroker, 0 is the only value returned and the other outcomes go through finish.
int StopBroker(const std::string& arguments) {
    init("SIEBEL_Stop_Connection_Broker.log", arguments);
    dprintf("StopBroker(<%s>)", {arguments});
    readBrokerSettings();
    dbgMessage("1. Verify that the Connection Broker is running");
    if (!brokerRunning()) {
        mprintf(msg::connection_broker_not_running);
        finish(INFO_NOTHING_TO_DO);
    }
    dbgMessage("2. Stop the Connection Broker.");
    if (OSType == OS_WINDOWS) {
        // Hands back the command's exit status, which setsystemvar calls elsewhere in this branch
        // leave unused.
        auto run = [](const std::string& command) {
            RunRequest request;
            request.command = command;
            return runCommand(request);
        };
        dbgMessage("If the Central Dispatch Sentinel exists, then the Central Dispatch Sentinel needs to be stopped, "
                   "too.");
        // SENTINEL_RUNNING, GATEWAY and SERVERS record what ran before anything was stopped. The
        // failure branch below restarts from these values, so they must not be set again in
        // between.
        setsystemvar("SENTINEL_RUNNING", "net start | find \"Central Dispatch Sentinel\"");
        if (!stringEmpty(env("SENTINEL_RUNNING"))) setsystemvar("RESULT", "net stop \"Central Dispatch Sentinel\"");
        setsystemvar("GATEWAY", "net start | find \"Siebel Gateway Name Server\"");
        setsystemvar("SERVERS", "net start | find \"Siebel Server\"");
        // Siebel servers are stopped before the gateway, and the restart after a failure goes the
        // other way round: gateway first, then servers.
        if (!stringEmpty(env("SERVERS"))) {
            // OFS keeps the current IFS while the loop runs. The carriage return becomes the
            // separator because the service names contain blanks, and the old value is put back
            // right after the loop.
            setvar("OFS", {env("IFS")});
            setvar("IFS", {"\r"});
            dbgMessage("2.b foreach( net stop <Siebel server>)");
            dbgMessage(var("SERVERS"));
            foreachCmdWord("SERVERS", "net stop ");
            setvar("IFS", {env("OFS")});
        }
        if (!stringEmpty(env("GATEWAY"))) {
            dbgMessage("2.c net stop \"Siebel Gateway Name Server\"");
            dbgMessage(var("GATEWAY"));
            run("net stop \"Siebel Gateway Name Server\"");
        }
        dbgMessage("3. net stop \"Resonate Central Dispatch Agent\"");
        // Only this status decides whether the action failed. The services stopped above are
        // started again in this branch alone; after a successful stop they stay down.
        if (run("net stop \"Resonate Central Dispatch Agent\"") != 0) {
            mprintf(msg::connection_broker_stop_failed);
            mprintf(msg::server_error, {" \"net stop\"", env("RESULT")});
            if (!stringEmpty(env("SENTINEL_RUNNING"))) run("net start \"Central Dispatch Sentinel\"");
            if (!stringEmpty(env("GATEWAY"))) run("net start \"Siebel Gateway Name Server\"");
            if (!stringEmpty(env("SERVERS"))) {
                setvar("OFS", {env("IFS")});
                setvar("IFS", {"\r"});
                foreachCmdWord("SERVERS", "net start ");
                setvar("IFS", {env("OFS")});
            }
            finish(ERROR_FAILED);
        }
    } else {
        locateScript(msg::connection_broker_stop_failed);
        // buffer is shared by the whole program, so its earlier content is lost here.
        buffer = shq(var("STARTSCRIPT")) + " stop ";
        RunRequest request;
        request.command = buffer;
        if (runCommand(request) != 0) {
            mprintf(msg::connection_broker_stop_failed);
            finish(ERROR_FAILED);
        }
    }
    mprintf(msg::connection_broker_stopped);
    dbgMessage("SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
