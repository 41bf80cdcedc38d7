// Server Start: clears a crashed server's leftovers, then starts it.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

const int INFO_ALREADY_RUNNING = 1;
const int ERROR_START_FAILED = 3;
const int ERROR_GATEWAY_NOT_RUNNING = 4;

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

}  // namespace

void forawk(const char* variable) {
    dprintf("Enter forawk(%s)", {variable});
    std::optional<std::string> value = env(variable);
    if (!value) return;
    pipebuf.clear();
    size_t i = 0;
    const std::string& v = *value;
    while (i < v.size()) {
        size_t end = v.find('\n', i);
        if (end == std::string::npos) end = v.size();
        size_t j = i;
        while (j < end && v[j] >= '0' && v[j] <= '9') pipebuf += v[j++];
        pipebuf += '\n';
        i = end + 1;
    }
    setvar(variable, {pipebuf});
}

int StartServer(const std::string& arguments) {
    init("SIEBEL_Start_Siebel_Server.log", arguments);
    dprintf("1. StartSiebSvr(<%s>)", {arguments});
    readSiebelSettings();
    const std::string& root = *serverInstallRoot;

    dbgMessage("2. Is the server even running?  (and pickup all running siebel sub-processes)");
    int check = 1;
    bool windows = OSType == OS_WINDOWS;
    if (windows) {
        setsystemvar("RUNNING", "net start | find \"Siebel Server\" | find /I \"[" + *enterprise + "_" + *server + "]\"");
        setsystemvar("SIEBPROCS", "ntprocinfo | find /v \"siebsvc\" | find /v \"svrmon\" | find \"sieb\"");
        forawk("SIEBPROCS");
    } else {
        setsystemvar("RUNNING", serverProcessCommand(*server));
        setsystemvar("SIEBPROCS", "ps -ef | awk '$9 ~ /siebproc/ || $9 ~ /siebsh/ || $9 ~ /siebsess/ || "
                                  "$9 ~ /siebmtsh/ {print $2}' ");
        check = checkServer(*server);
    }
    if (!stringEmpty(env("RUNNING")) && check != 0) {
        std::string name = *server;
        if (windows) {
            setvar("XSG_SFULLNAME", {enterprise, "_", server});
            fullName = getenvvar("XSG_SFULLNAME", true);
            name = *fullName;
        }
        mprintf(msg::siebel_server_already_running, {name});
        finish(INFO_ALREADY_RUNNING);
    }

    dbgMessage("3. Kill any orphaned Siebel processes.");
    if (windows) {
        dprintf("SIEBPROCS=%s", {env("SIEBPROCS")});
        foreach("SIEBPROCS", "ntprocinfo -k ", nullptr);
    } else {
        dbgMessage("Killing orphaned Siebel processes.");
        forawk("SIEBPROCS");  // process ids only: nothing else reaches the shell
        foreach("SIEBPROCS", "kill ", nullptr);
        std::string shm = root + "/admin/siebel." + *server + ".shm";
        if (fileExists(shm)) {
            mprintf("Removing abandoned shared memory file %s%s%s%s.", {root, "/admin/siebel.", server, ".shm"});
            buffer = "rm " + shq(shm);
            dbgMessage(buffer);
            RunRequest rm;
            rm.command = buffer;
            runCommand(rm);
            if (fileExists(shm)) {
                mprintf(msg::unable_to_delete_file, {shm});
                mprintf(msg::server_start_failed);
                finish(ERROR_START_FAILED);
            }
            mprintf("Resetting the Application Server.");
            RunRequest reset;
            reset.command = shq(root + "/bin/reset_server") + " -e " + shq(*enterprise) + " " + shq(*server);
            reset.outputPath = ensureTempFile();
            dbgMessage(reset.command + " > " + reset.outputPath);
            runCommand(reset);
        }
    }

    dbgMessage("4. Start the server.");
    mprintf(msg::starting_server, {enterprise, server});
    if (windows) {
        if (setsystemvar("RESULT", "net start \"Siebel Server [" + *enterprise + "_" + *server + "]\"") == 0) {
            mprintf(msg::siebel_server_started);
        } else {
            setsystemvar("RUNNING", "net start | find \"Siebel Gateway Name Server\"");
            if (stringEmpty(env("RUNNING"))) {
                mprintf(msg::need_gateway_running);
                finish(ERROR_GATEWAY_NOT_RUNNING);
            }
            mprintf(msg::server_start_failed);
            finish(ERROR_START_FAILED);
        }
    } else {
        setvar("XSG_SSTART_SCRIPT", {root, "/bin/start_server"});
        if (!fileExists(var("XSG_SSTART_SCRIPT"))) {
            mprintf(msg::no_siebel_server_files, {var("XSG_SSTART_SCRIPT")});
            finish(RC_FILE_MISSING);
        }
        sourceSiebelEnvironment(root, "XSG_S_ENVFILE", "XSG_S_ENVCFILE", true);
        if (stringEmpty(env("HOME"))) {
            setvar("HOME", {"/"});
            setsystemvar("RESULT", "export HOME");
        }
        ownerLookup(var("XSG_SSTART_SCRIPT"), "SIEBELMgr_SrvrSvcOwner");
        setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), var("UNIX_SOURCING") + " " +
                                                                  shq(var("XSG_SSTART_SCRIPT")) + " -e " +
                                                                  shq(*enterprise) + " " + shq(*server)));
        ssleep(20);
        setsystemvar("STILL_RUNNING", serverProcessCommand(*server));
        if (stringEmpty(env("STILL_RUNNING"))) {
            mprintf(msg::server_start_failed);
            finish(ERROR_START_FAILED);
        }
        mprintf(msg::siebel_server_started);
    }
    logRc(0);
    clean();
    return 0;
}

}  // namespace cmdexec
