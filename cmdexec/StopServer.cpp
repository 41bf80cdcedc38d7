// Server Stop.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

// Stops the Siebel Server, through its service on Windows and through its stop_server script, run
// as the Siebel owner, on UNIX. RUNNING holds what the first look found; if the server is not
// there, the run ends with 1 and nothing is stopped. Windows trusts the status of net stop, while
// UNIX lists the processes again and lets that decide.
const int INFO_NOT_RUNNING = 1;
const int ERROR_STOP_FAILED = 2;

// An unset variable reads as an empty string, so the result can go straight into a command or
// path.
std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

}  // namespace

int StopServer(const std::string& arguments) {
    init("SIEBEL_Stop_Siebel_Server.log", arguments);
    dprintf("1. StopSiebelServer(<%s>)", {arguments});
    readSiebelSettings();
    const std::string& root = *serverInstallRoot;
    bool windows = OSType == OS_WINDOWS;
    if (!windows) {
        // Also sets UNIX_SOURCING, which goes in front of the stop script in the su command below.
        sourceSiebelEnvironment(root, "XSG_S_ENVFILE", "XSG_S_ENVCFILE", false);
    }

    dbgMessage("2. Is the Application Server even running? (and pickup all running Siebel sub-processes)");
    // Stays 1 on Windows, where RUNNING alone decides.
    int check = 1;
    std::string owner;    // UNIX: the server's owner, whose processes alone count
    std::string service;  // Windows: the server's service name as one cmd.exe word
    if (windows) {
        std::string name = *enterprise + "_" + *server;
        // The brackets make the match exact at both ends: [prod_app1] is not found in a line
        // showing [prod_app10]. If the name cannot be carried as one word, cmdWord ends the run
        // before anything is stopped.
        std::string bracketed = cmdWord("[" + name + "]", msg::server_stop_failed, ERROR_STOP_FAILED);
        service = cmdWord("Siebel Server [" + name + "]", msg::server_stop_failed, ERROR_STOP_FAILED);
        setsystemvar("RUNNING", "net start | find /I " + bracketed);
    } else {
        owner = serverOwner();
        setvar("RUNNING", {ownersServerProcesses(*server, owner)});
        // Reads RUNNING, so it must follow the line that sets it.
        check = checkServer(*server);
    }
    if (stringEmpty(env("RUNNING")) || check == 0) {
        std::string name = *server;
        if (windows) {
            setvar("XSG_SFULLNAME", {enterprise, "_", server});
            fullName = getenvvar("XSG_SFULLNAME", true);
            name = *fullName;
        }
        mprintf(msg::server_not_stopped_isNotRunning, {name});
        finish(INFO_NOT_RUNNING);
    }

    mprintf(msg::stopping_server, {enterprise, server});
    if (windows) {
        if (setsystemvar("RESULT", "net stop " + service) != 0) {
            mprintf(msg::server_stop_failed);
            finish(ERROR_STOP_FAILED);
        }
        mprintf(msg::server_stopped);
    } else {
        setvar("XSG_SSTOP", {root, "/bin/stop_server"});
        if (!fileExists(var("XSG_SSTOP"))) {
            mprintf(msg::no_siebel_server_files, {var("XSG_SSTOP")});
            finish(RC_FILE_MISSING);
        }
        // Sets SIEBEL_OWNER, which ownerMayRun and suCommand below depend on. The processes are
        // still counted by the separate owner variable, so both looks use the same user.
        ownerLookup(var("XSG_SSTOP"), "SIEBELMgr_GwSvcOwner");
        if (!ownerMayRun(var("XSG_SSTOP"), root)) {
            mprintf(msg::server_stop_failed);
            finish(ERROR_STOP_FAILED);
        }
        // Quoted twice: shq protects each word from the owner's shell, and suCommand quotes the
        // whole for the shell that starts su. The status is ignored, as the listing below decides.
        setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), var("UNIX_SOURCING") + " " + shq(var("XSG_SSTOP")) +
                                                                  " -e " + shq(*enterprise) + " " + shq(*server)));
        dbgMessage("4. Verify the Application Server is stopped, since stop sometimes shows ok but it is not "
                   "stopped.");
        ssleep(5);
        // A server that still has a process after the five seconds counts as not stopped, and the
        // run ends with 2.
        setvar("STILL_RUNNING", {ownersServerProcesses(*server, owner)});
        if (!stringEmpty(env("STILL_RUNNING"))) {
            mprintf(msg::server_stop_failed);
            finish(ERROR_STOP_FAILED);
        }
        mprintf(msg::server_stopped);
    }
    dbgMessage("SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
