// Server Start: clears a crashed server's leftovers, then starts it.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/SystemCalls.h"

#include <ctype.h>
#include <errno.h>
#include <string.h>

#include <vector>

namespace cmdexec {

namespace {

const int INFO_ALREADY_RUNNING = 1;
const int ERROR_START_FAILED = 3;
const int ERROR_GATEWAY_NOT_RUNNING = 4;

// Every process with its id, owner's uid and command line, in columns that
// do not depend on the platform's ps -ef layout. A uid: ps cuts a user name
// over 8 characters ("siebela+").
const char* const PROCESS_LISTING = "ps -e -o pid= -o uid= -o args=";
// The worker programs of a Siebel Server.
const char* const WORKER_NAMES[] = {"siebproc", "siebsh", "siebsess", "siebmtsh"};

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isspace((unsigned char)text[i])) ++i;
        size_t end = i;
        while (end < text.size() && !isspace((unsigned char)text[end])) ++end;
        if (end > i) words.push_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// The process ids, one a line, of the worker processes of this server in
// the listing: a worker program (in any word of its command line, as in
// siebmtshmw), run by the server's owner (by uid), with the server's name
// as a word of its command line. Other servers' workers on the host, and
// anyone else's, stay.
std::string workersOf(const std::string& listing, const std::string& owner, const std::string& serverName) {
    if (owner.empty() || serverName.empty()) return "";
    std::string ownerUid = userIdOf(owner);
    if (ownerUid.empty()) return "";
    std::string pids;
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string::npos) end = listing.size();
        std::vector<std::string> words = wordsOf(listing.substr(start, end - start));
        start = end + 1;
        if (words.size() < 3 || words[0].find_first_not_of("0123456789") != std::string::npos) continue;
        if (words[1] != ownerUid) continue;
        bool worker = false;
        bool ofServer = false;
        for (size_t i = 2; i < words.size(); ++i) {
            for (const char* name : WORKER_NAMES)
                if (words[i].find(name) != std::string::npos) worker = true;
            if (words[i] == serverName) ofServer = true;
        }
        if (worker && ofServer) pids += words[0] + "\n";
    }
    return pids;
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
    std::string service;  // Windows: the server's service name as one cmd.exe word
    if (windows) {
        std::string name = *enterprise + "_" + *server;
        std::string bracketed = cmdWord("[" + name + "]", msg::server_start_failed, ERROR_START_FAILED);
        service = cmdWord("Siebel Server [" + name + "]", msg::server_start_failed, ERROR_START_FAILED);
        setsystemvar("RUNNING", "net start | find \"Siebel Server\" | find /I " + bracketed);
        setsystemvar("SIEBPROCS", "ntprocinfo | find /v \"siebsvc\" | find /v \"svrmon\" | find \"sieb\"");
        forawk("SIEBPROCS");
    } else {
        // The owner the server runs as: its processes and workers are that user's.
        setvar("XSG_SSTART_SCRIPT", {root, "/bin/start_server"});
        ownerLookup(var("XSG_SSTART_SCRIPT"), "SIEBELMgr_SrvrSvcOwner");
        setvar("RUNNING", {ownersServerProcesses(*server, var("SIEBEL_OWNER"))});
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
        RunRequest listing;
        listing.command = PROCESS_LISTING;
        listing.fixedLocale = true;
        captureOutput(listing);
        setvar("SIEBPROCS", {workersOf(pipebuf, var("SIEBEL_OWNER"), *server)});
        foreach("SIEBPROCS", "kill ", nullptr);  // process ids only reach the shell
        // The owner may make admin a link anywhere: the file is removed
        // only in the directory the owner rule reached, and only the owner's.
        std::string shm = root + "/admin/siebel." + *server + ".shm";
        std::string refusal;
        Leftover left = removeOwnersLeftover(shm, var("SIEBEL_OWNER"), [&] {
            mprintf("Removing abandoned shared memory file %s%s%s%s.", {root, "/admin/siebel.", server, ".shm"});
        }, &refusal);
        if (left == Leftover::Refused) fileRefused(shm, refusal);
        if (left == Leftover::NotRemoved) {
            dprintf("%s: %s", {shm, std::string(strerror(errno))});
            mprintf(msg::unable_to_delete_file, {shm});
            mprintf(msg::server_start_failed);
            finish(ERROR_START_FAILED);
        }
        if (left == Leftover::Removed) {
            mprintf("Resetting the Application Server.");
            // As the owner, in the owner's environment: the script is the
            // owner's to change, and root runs none of it. A refused reset
            // is skipped, as a failed one is: start_server is judged itself.
            std::string resetScript = root + "/bin/reset_server";
            if (ownerMayRun(resetScript, root)) {
                RunRequest reset;
                reset.command = suCommand(var("SIEBEL_OWNER"), sourcingPrefix(root) + " " + shq(resetScript) +
                                                                  " -e " + shq(*enterprise) + " " + shq(*server));
                captureOutput(reset);
            } else {
                dbgMessage("The reset was skipped; the start goes on.");
            }
        }
    }

    dbgMessage("4. Start the server.");
    mprintf(msg::starting_server, {enterprise, server});
    if (windows) {
        if (setsystemvar("RESULT", "net start " + service) == 0) {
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
        if (!fileExists(var("XSG_SSTART_SCRIPT"))) {
            mprintf(msg::no_siebel_server_files, {var("XSG_SSTART_SCRIPT")});
            finish(RC_FILE_MISSING);
        }
        sourceSiebelEnvironment(root, "XSG_S_ENVFILE", "XSG_S_ENVCFILE", true);
        if (stringEmpty(env("HOME"))) {
            setvar("HOME", {"/"});
            setsystemvar("RESULT", "export HOME");
        }
        if (!ownerMayRun(var("XSG_SSTART_SCRIPT"), root)) {
            mprintf(msg::server_start_failed);
            finish(ERROR_START_FAILED);
        }
        setsystemvar("RESULT", suCommand(var("SIEBEL_OWNER"), var("UNIX_SOURCING") + " " +
                                                                  shq(var("XSG_SSTART_SCRIPT")) + " -e " +
                                                                  shq(*enterprise) + " " + shq(*server)));
        ssleep(20);
        setvar("STILL_RUNNING", {ownersServerProcesses(*server, var("SIEBEL_OWNER"))});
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
