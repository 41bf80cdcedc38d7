// Gateway Start and Gateway Stop.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "siebel/Settings.h"

namespace cmdexec {

namespace {

// Exit code when the wanted state already holds: the gateway is running before a start, or not
// running before a stop.
const int INFO_NOTHING_TO_DO = 1;
// Exit code when the gateway could not be brought into the wanted state. A missing start_ns or
// stop_ns script ends with RC_FILE_MISSING instead.
const int ERROR_FAILED = 2;

// An unset variable reads as an empty string here, so callers can join the result into a command
// or path without a test, but cannot tell unset from empty.
std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

// Fills the shared settings both actions work from. It has to run before gatewayOwner and before
// any path is built, since those dereference gatewayInstallRoot.
void readGatewaySettings() {
    gatewayInstallRoot = getenvvar(siebel::GATEWAY_NS_ROOT, true);
    adminPassword = getenvvar(siebel::ADMIN_PASSWORD, true);
    siebelVersion = getenvvar(siebel::VERSION, true);
    // Done before the root is copied into roots, so that the check below sees the same text the
    // script paths are later built from.
    dropTrailingSeparator(gatewayInstallRoot);
    siebel::Settings roots;
    roots.gatewayNsRoot = *gatewayInstallRoot;
    requireAbsoluteRoots(roots);
}

// The gateway's owner, whose processes alone are the gateway's: the user
// start_ns runs as.
std::string gatewayOwner() { return processOwner(*gatewayInstallRoot + "/bin/start_ns", "SIEBELMgr_GwSvcOwner"); }

}  // namespace

// Windows starts a service; elsewhere start_ns runs as its owner. Only full success returns, with
// 0. The other outcomes leave through finish, and the code after each finish call relies on it not
// coming back.
int StartGateway(const std::string& arguments) {
    init("SIEBEL_Start_Siebel_Gateway.log", arguments);
    dprintf("1. StartGateway(<%s>)", {arguments});
    readGatewaySettings();
    bool windows = OSType == OS_WINDOWS;

    dbgMessage("2. Test if the Siebel gateway name server is already running");
    std::string owner;  // UNIX: the gateway's owner, whose processes alone count
    if (windows) {
        // Without a service name, net start lists the started services, so an empty RUNNING means
        // the gateway's is not among them.
        setsystemvarFixedLocale("RUNNING", "net start | find \"Siebel Gateway Name Server\"");
    } else {
        owner = gatewayOwner();
        setvar("RUNNING", {ownersGatewayProcesses(owner)});
    }
    if (!stringEmpty(env("RUNNING"))) {
        mprintf(msg::gateway_already_running);
        finish(INFO_NOTHING_TO_DO);
    }

    dbgMessage("3. Start the Siebel gateway name server");
    if (windows) {
        // On Windows the status of net start decides alone; the service list is not read again.
        if (setsystemvar("RESULT", "net start \"Siebel Gateway Name Server\"") != 0) {
            mprintf(msg::gateway_start_failed);
            mprintf(msg::server_error, {"\"net start\" ", env("RESULT")});
            finish(ERROR_FAILED);
        }
    } else {
        const std::string& root = *gatewayInstallRoot;
        setvar("XSG_GSTART", {root, "/bin/start_ns"});
        if (!fileExists(var("XSG_GSTART"))) {
            mprintf(msg::no_siebel_gateway_start_file, {root});
            finish(RC_FILE_MISSING);
        }
        sourceSiebelEnvironment(root, "XSG_G_ENVFILE", "XSG_G_ENVCFILE", true);
        ownerLookup(var("XSG_GSTART"));
        if (!stringEmpty(env("HOME"))) {
            setvar("HOME", {"/"});
            setsystemvar("RESULT", "export HOME");
        }
        // A refusal ends the action with code 2 before a command for the owner is built.
        if (!ownerMayRun(var("XSG_GSTART"), root)) {
            mprintf(msg::gateway_start_failed);
            finish(ERROR_FAILED);
        }
        // Only the script path is quoted. UNIX_SOURCING must stay bare, because it is shell text
        // to be run ahead of the script.
        std::string inner = var("UNIX_SOURCING") + " " + shq(var("XSG_GSTART"));
        // The status serves just the HP-UX retry below. Whether the start worked is decided by the
        // process test after the wait.
        int status = setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), inner));
        if (OSType == OS_HPUX && status != 0) setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), inner, false));
        dbgMessage("4. Verify that the Siebel gateway name server is running, since start sometimes shows ok but "
                   "it is not started");
        // Gives the gateway time to appear among the owner's processes; a test made at once could
        // miss it.
        ssleep(5);
        setvar("STILL_RUNNING", {ownersGatewayProcesses(owner)});
        // An empty value is the failure here, while StopGateway reads the same variable the other
        // way round.
        if (stringEmpty(env("STILL_RUNNING"))) {
            mprintf(msg::gateway_start_failed);
            finish(ERROR_FAILED);
        }
    }
    mprintf(msg::gateway_started);
    logRc(0);
    clean();
    return 0;
}

// Mirrors StartGateway with the tests reversed: no gateway process at the outset means nothing to
// do, and one left at the end means failure.
int StopGateway(const std::string& arguments) {
    init("SIEBEL_Stop_Siebel_Gateway.log", arguments);
    dprintf("1. StopSiebGwy(<%s>)", {arguments});
    readGatewaySettings();
    bool windows = OSType == OS_WINDOWS;

    dbgMessage("2. Is the Gateway Name Server even running?");
    // Windows: net's own words go to the log as well.
    std::string toLog = windows ? " >> " + cmdWord(var("WEXLOG"), msg::gateway_stop_failed, ERROR_FAILED) : "";
    std::string owner;  // UNIX: the gateway's owner, whose processes alone count
    if (windows) {
        setsystemvarFixedLocale("RUNNING", "net start | find \"Siebel Gateway Name Server\"" + toLog);
    } else {
        owner = gatewayOwner();
        setvar("RUNNING", {ownersGatewayProcesses(owner)});
    }
    if (stringEmpty(env("RUNNING"))) {
        mprintf(msg::gateway_not_running);
        finish(INFO_NOTHING_TO_DO);
    }

    dbgMessage("3. Stop the Gateway Name Server.");
    if (windows) {
        // The /y answers net's question about stopping dependent services, which would otherwise
        // wait for input.
        if (setsystemvar("RESULT", "net stop \"Siebel Gateway Name Server\" /y" + toLog) != 0) {
            mprintf(msg::gateway_stop_failed);
            mprintf(msg::server_error, {"net stop", env("RESULT")});
            finish(ERROR_FAILED);
        }
    } else {
        const std::string& root = *gatewayInstallRoot;
        sourceSiebelEnvironment(root, "XSG_G_ENVFILE", "XSG_G_ENVCFILE", false);
        setvar("XSG_GSTOP", {root, "/bin/stop_ns"});
        if (!fileExists(var("XSG_GSTOP"))) {
            mprintf(msg::no_siebel_gateway_stop_file, {root});
            finish(RC_FILE_MISSING);
        }
        ownerLookup(var("XSG_GSTOP"));
        if (!ownerMayRun(var("XSG_GSTOP"), root)) {
            mprintf(msg::gateway_stop_failed);
            finish(ERROR_FAILED);
        }
        // The status of stop_ns is dropped on purpose of the test below: the owner's remaining
        // processes decide.
        setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), var("UNIX_SOURCING") + " " + shq(var("XSG_GSTOP"))));
        dbgMessage("4. Verify that the Siebel gateway name server is stopped, since start sometimes shows ok but "
                   "it is not stopped");
        // The wait is fixed, so a gateway that needs longer than five seconds to end is reported
        // as not stopped, with code 2.
        ssleep(5);
        setvar("STILL_RUNNING", {ownersGatewayProcesses(owner)});
        if (!stringEmpty(env("STILL_RUNNING"))) {
            mprintf(msg::gateway_stop_failed);
            finish(ERROR_FAILED);
        }
    }
    mprintf(msg::gateway_stopped);
    logRc(0);
    clean();
    return 0;
}

}  // namespace cmdexec
