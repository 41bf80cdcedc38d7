/*
 * Builds and runs srvrmgr command lines and tells whether a Siebel Server is running. The steps
 * pass results through shared script variables, so their order matters: locateSrvrmgr sets
 * XSG_SRVRMGR, ownerLookup sets SIEBEL_OWNER and sourceSiebelEnvironment sets UNIX_SOURCING before
 * issueSrvrmgrCmd reads what its platform needs and leaves the output in GRPINFO. On Windows
 * srvrmgr is run from its own directory; elsewhere su runs it as the owner, once ownerMayRun
 * agrees. The running test leaves its matches in RUNNING.
 */
#include "cmdexec/Srvrmgr.h"

#include "cmdexec/EnvFile.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/SystemCalls.h"
#include "process/ShellText.h"
#include "siebel/Settings.h"
#include "siebel/SrvrmgrCommand.h"
#include "siebel/Version.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

namespace cmdexec {

const char* const ONLINE = "Online";
const char* const RUNNING = "Running";
const char* const SHUTDOWN = "Shutdown";
const char* const SHUTTING_DOWN = "Shutting down";
const char* const PART_SHUTDOWN = "Part shutdown";
const char* const PART_OFFLINE = "Part offline";
const char* const OFFLINE = "Offline";
const char* const STARTING_UP = "Starting up";
const char* const UNAVAILABLE = "Unavailable";
const char* const PAUSED = "Paused";
const char* const STOPPING = "Stopping";
const char* const COMPLETED = "Completed";
const char* const COMPLETED2 = "Exited with error";
const char* const COMPLETED3 = "Killed";

namespace {

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

}  // namespace

const char* srvrmgrProgram() { return OSType == OS_WINDOWS ? "srvrmgr.exe" : "srvrmgr"; }

// Ends in " ; " so that the command to run can be appended directly. For a $0 such as -tcsh the
// grep matches and siebenv.csh is sourced; for -ksh it does not and siebenv.sh is read.
std::string sourcingPrefix(const std::string& root) {
    // Evaluated by the owner's login shell (the whole prefix is quoted for the
    // outer shell), and written so that both sh and csh can read it.
    return "test -n \"`echo $0 | grep csh`\" && source " + shq(root + "/siebenv.csh") + " || . " +
           shq(root + "/siebenv.sh") + " ; ";
}

// Sets all three variables whether or not the files exist; UNIX_SOURCING is for the owner's shell
// later, while source() takes one file now. The sh file wins, and the csh file is tried only with
// cshFallback.
void sourceSiebelEnvironment(const std::string& root, const char* envVar, const char* envcVar, bool cshFallback) {
    setvar(envVar, {root, "/siebenv.sh"});
    setvar(envcVar, {root, "/siebenv.csh"});
    std::string shFile = var(envVar);
    std::string cshFile = var(envcVar);
    setvar("UNIX_SOURCING", {sourcingPrefix(root)});
    if (fileExists(shFile))
        source(shFile);
    else if (cshFallback && fileExists(cshFile))
        source(cshFile);
}

std::string suCommand(const std::string& owner, const std::string& inner, bool loginDash) {
    return siebel::asOwner(siebel::Quoting::Posix, "su", owner, inner, loginDash);
}

std::string cmdWord(const std::string& value, const char* failureMessage, int failureCode) {
    std::optional<std::string> word = ShellText::quoteForCmd(value);
    if (word) return *word;
    dprintf("ERROR: nothing was run: <%s> holds a character cmd.exe cannot carry as text.",
            {ShellText::printable(value, 1024)});
    mprintf(failureMessage);
    finish(failureCode);
}

namespace {

// How a Siebel Server's and the gateway name server's command lines begin.
const char* const SERVER_PROGRAM = "siebsvc -s siebsrvr";
const char* const GATEWAY_PROGRAM = "siebsvc -s gtwyns";

}  // namespace

// Returns the arguments, one process per line, of the owner's processes that hold program and,
// after it, then. Owners are compared by number because ruid= prints one; an owner with no known
// number gives an empty result without running ps.
std::string ownersProcesses(const std::string& owner, const std::string& program, const std::string& then) {
    std::string uid = owner.empty() ? std::string() : userIdOf(owner);
    // ls -l shows an owner without a name on this host as its number.
    bool number = !owner.empty() && owner.size() < 10 && owner.find_first_not_of("0123456789") == std::string::npos;
    // Fewer than 10 digits keeps the value below 1000000000, and the round trip drops leading
    // zeros, so 0501 becomes 501 as ps prints it.
    if (uid.empty() && number) uid = std::to_string(strtoul(owner.c_str(), nullptr, 10));
    if (uid.empty()) return "";
    RunRequest listing;
    listing.command = "ps -e -o ruid= -o args=";
    listing.fixedLocale = true;
    // pipebuf is shared and the next capture replaces it, so the loop below must finish before
    // another command is run.
    captureOutput(listing);
    std::string found;
    size_t start = 0;
    while (start < pipebuf.size()) {
        size_t end = pipebuf.find('\n', start);
        if (end == std::string::npos) end = pipebuf.size();
        std::string line = pipebuf.substr(start, end - start);
        start = end + 1;
        size_t first = line.find_first_not_of(" \t");
        size_t after = first == std::string::npos ? first : line.find_first_of(" \t", first);
        // The whole first word must equal uid, so 100 does not match 1001. For "  501 siebsvc -s
        // siebsrvr", first is 2, after is 5 and args starts at 6.
        if (after == std::string::npos || line.substr(first, after - first) != uid) continue;
        size_t from = line.find_first_not_of(" \t", after);
        std::string args = from == std::string::npos ? std::string() : line.substr(from);
        size_t at = args.find(program);
        if (at != std::string::npos && (then.empty() || args.find(then, at + program.size()) != std::string::npos))
            found += args + "\n";
    }
    return found;
}

// Matches by prefix: srv1 also brings in the line of srv10, which checkServer tells apart
// afterwards.
std::string ownersServerProcesses(const std::string& serverName, const std::string& owner) {
    return ownersProcesses(owner, SERVER_PROGRAM, "-s " + serverName);
}

std::string ownersGatewayProcesses(const std::string& owner) { return ownersProcesses(owner, GATEWAY_PROGRAM, ""); }

// ownerLookup overwrites SIEBEL_OWNER, so the earlier value is put back after the answer is read.
// When there was none, the owner found here stays in the variable.
std::string processOwner(const std::string& program, const char* ownerVariable) {
    // An owner srvrmgr's run has already found stays the one it runs as.
    std::optional<std::string> kept = env("SIEBEL_OWNER");
    ownerLookup(program, ownerVariable);
    std::string owner = var("SIEBEL_OWNER");
    if (kept) setvarRaw("SIEBEL_OWNER", *kept);
    return owner;
}

std::string serverOwner() {
    return processOwner(*serverInstallRoot + "/bin/start_server", "SIEBELMgr_SrvrSvcOwner");
}

// Elsewhere than on Windows both tests must agree: RUNNING holds some process and checkServer,
// which reads RUNNING, finds the exact name. On Windows check stays 1, so the filtered service
// list decides alone; enterprise ent and server srv1 are looked up as ent_srv1.
bool serverRunningTest(const std::string& enterpriseName, const std::string& serverName) {
    int check = 1;
    if (OSType == OS_WINDOWS) {
        // A name cmd.exe would read as more than text is no running server.
        std::optional<std::string> name = ShellText::quoteForCmd(enterpriseName + "_" + serverName);
        if (name)
            setsystemvar("RUNNING", "net start | find \"Siebel Server\" | find /I " + *name);
        else
            setvar("RUNNING", {""});
    } else {
        sourceSiebelEnvironment(serverInstallRoot ? *serverInstallRoot : std::string(), "XSG_ENVFILE",
                                "XSG_ENVCFILE", true);
        setvar("RUNNING", {ownersServerProcesses(serverName, serverOwner())});
        check = checkServer(serverName);
    }
    return !stringEmpty(env("RUNNING")) && check != 0;
}

// Call this before issueSrvrmgrCmd, which takes the program path and, on Windows, its directory
// from these variables. An absent serverInstallRoot leaves both empty, since setvar stops at the
// first absent part.
void locateSrvrmgr() {
    setvar("XSG_SRVRMGR", {serverInstallRoot, "/bin/", srvrmgrProgram()});
    setvar("XSG_SRVRMGR_DIR", {serverInstallRoot, "/bin/"});
    if (!fileExists(var("XSG_SRVRMGR"))) {
        mprintf(msg::no_siebel_server_files, {var("XSG_SRVRMGR")});
        finish(RC_FILE_MISSING);
    }
}

// A configured ownerVariable is run as a shell command whose output is the owner; it is not the
// name itself. Otherwise the owner is the third field of ls -l: for "-rwxr-xr-x 1 siebel staff"
// that is siebel.
void ownerLookup(const std::string& file, const char* ownerVariable) {
    std::optional<std::string> configured = env(ownerVariable);
    if (!stringEmpty(configured))
        setsystemvar("SIEBEL_OWNER", *configured);
    else
        setsystemvarFixedLocale("SIEBEL_OWNER", "ls -l " + shq(file) + " | awk '{print $3}'");
}

namespace {

// A refused run: why, in the log and on standard error.
bool refused(const std::string& text) {
    dbgMessage(text);
    fprintf(stderr, "%s\n", maskSecrets(text).c_str());
    return false;
}

}  // namespace

// Reads SIEBEL_OWNER, so ownerLookup has to run first.
bool ownerMayRun(const std::string& program, const std::string& root) {
    std::string owner = var("SIEBEL_OWNER");
    std::string reason;
    if (mayRunAs(owner, program, root, &reason)) return true;
    return refused(format("ERROR: %s is not run as %s: %s.", {program, owner, reason}));
}

bool mayRunItself(const std::string& program) {
    std::string reason;
    if (mayRunHere(program, &reason)) return true;
    return refused(format("ERROR: %s is not run: %s.", {program, reason}));
}

// No value means that the run was refused and the reason already reported, so callers add no
// message.
std::optional<std::string> srvrmgrRunLine(const siebel::SrvrmgrCommand& srvrmgr) {
    if (!srvrmgr.ok()) {
        refused("ERROR: srvrmgr was not run: " + srvrmgr.refused() +
                " holds a character the shell cannot carry as text (a control character" +
                (OSType == OS_WINDOWS ? ", a double quote or a percent sign)." : ")."));
        return std::nullopt;
    }
    std::optional<std::string> line;
    if (OSType == OS_WINDOWS)
        line = siebel::inDirectory(var("XSG_SRVRMGR_DIR"), false, srvrmgr.text());
    else if (ownerMayRun(var("XSG_SRVRMGR"), serverInstallRoot.value_or("")))
        // The owner's shell may be the C shell: UNIX_SOURCING finds out at run time.
        line = suCommand(var("SIEBEL_OWNER"),
                         var("UNIX_SOURCING") + " " + srvrmgr.shellText(siebel::Runner::AnyShell));
    else
        return std::nullopt;  // ownerMayRun said why
    // Only the Windows branch can leave line empty here, when inDirectory refuses the path;
    // suCommand returns a plain string.
    if (!line) refused("ERROR: srvrmgr was not run: the directory of srvrmgr holds a character cmd.exe cannot carry.");
    return line;
}

// Returns the raw status of the run, with srvrmgr's output and errors in GRPINFO, or 1 when the
// run was refused.
int issueSrvrmgrCmd(const std::string& command, const std::string& traceText, const std::string& enterpriseName,
                    const std::string& serverName, const std::string& gatewayName, const std::string& admin,
                    const std::string& password) {
    dbgMessage(traceText);
    bool before63 = siebel::passwordOnCommandLine(siebelVersion.value_or(""));
    dbgMessage(before63 ? "Version is less than 6.3." : "Version is 6.3 or greater.");
    addSecret(password);
    bool windows = OSType == OS_WINDOWS;
    siebel::SrvrmgrCommand srvrmgr(windows ? siebel::Quoting::Cmd : siebel::Quoting::Posix, var("XSG_SRVRMGR"));
    srvrmgr.option("/e", enterpriseName).option("/s", serverName).option("/g", gatewayName).option("/u", admin);
    if (before63) {
        // Only srvrmgr's own line shows it: the shell that starts srvrmgr
        // reads it on its standard input (cmd.exe cannot).
        if (windows)
            srvrmgr.option("/p", password);
        else
            srvrmgr.passwordFromShell(password);
        srvrmgr.option("/c", command);
    } else {
        // Password, command and exit reach srvrmgr on its standard input: no
        // command line, which every user of the host can list, holds them.
        srvrmgr.literal(" /q").passwordOnInput(password, command);
    }
    std::optional<std::string> line = srvrmgrRunLine(srvrmgr);
    if (!line) {
        // Emptied so that a caller does not parse the listing of an earlier command as the answer
        // to this one.
        setvar("GRPINFO", {""});
        return 1;
    }
    RunRequest request;
    request.input = srvrmgr.input();
    request.command = *line;
    return setsystemvar("GRPINFO", request);
}

// Decides whether RUNNING names exactly this server, where a plain search would accept srv10 for
// srv1. Each candidate begins at the name and is cut at the first blank; as the word starts with
// serverName, equal length means equal text. For srv1, "-s srv10" yields srv10, length 5 against
// 4, and is rejected.
int checkServer(const std::string& serverName) {
    dbgMessage("checkServer: Enter.");
    std::string running = var("RUNNING");
    int answer = 0;
    size_t at = serverName.empty() ? std::string::npos : running.find("-s " + serverName);
    if (at != std::string::npos) {
        std::vector<std::string> candidates;
        std::string rest = running.substr(at);
        size_t i = 0;
        while (i < rest.size()) {
            size_t end = rest.find_first_of("\t\n\r", i);
            if (end == std::string::npos) end = rest.size();
            std::string piece = rest.substr(i, end - i);
            size_t name = piece.find(serverName);
            if (!piece.empty() && name != std::string::npos) {
                candidates.push_back(piece.substr(name, 1023));
                dprintf("tmpServer[%d] is %s\n", {(int)candidates.size() - 1, candidates.back()});
            }
            i = end + 1;
        }
        for (size_t k = 0; k < candidates.size() && !answer; ++k) {
            const std::string& c = candidates[k];
            size_t blank = c.find(' ');
            std::string word = c.substr(0, blank);
            size_t length = word.size();
            if (!word.empty())
                dprintf("checkServer: found server string %s. serverLength=%d", {word, (int)length});
            else
                dprintf("checkServer: did not find server %s. tempServer[%d]=%s", {serverName, (int)k, c});
            if (length == serverName.size()) answer = 1;
        }
    }
    dprintf("checkServer: Exit. is_server_running = %d", {answer});
    return answer;
}

// Ends the run with 11 at the first required variable that is missing, so the values can be
// dereferenced once this returns.
void readSiebelSettings() {
    server = getenvvar(siebel::SERVER_NAME, true);
    serverInstallRoot = getenvvar(siebel::INSTALL_ROOT, true);
    enterprise = getenvvar(siebel::ENTERPRISE, true);
    gateway = getenvvar(siebel::GATEWAY, true);
    adminId = getenvvar(siebel::ADMIN_ID, true);
    adminPassword = getenvvar(siebel::ADMIN_PASSWORD, true);
    siebelVersion = getenvvar(siebel::VERSION, true);
    // Paths are built as the root plus "/bin/", so /opt/siebel/ is cut to /opt/siebel to avoid a
    // doubled separator.
    dropTrailingSeparator(serverInstallRoot);
    siebel::Settings roots;
    roots.installRoot = *serverInstallRoot;
    requireAbsoluteRoots(roots);
}

// Does nothing on Windows. Elsewhere only the first problem is reported, since fatal ends the run.
void requireAbsoluteRoots(const siebel::Settings& roots) {
    if (OSType == OS_WINDOWS) return;
    siebel::CheckRules rules;
    rules.absoluteRoots = true;
    std::vector<siebel::Problem> problems =
        siebel::checkSettings(roots, {siebel::Check::InstallRootDrive, siebel::Check::GatewayRootDrive}, rules);
    if (!problems.empty()) fatal(RC_ENV_VAR_NOT_SET, problems[0].text);
}

}  // namespace cmdexec
