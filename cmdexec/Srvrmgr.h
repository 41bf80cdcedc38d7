// What the srvrmgr-based actions share: the Siebel environment sourcing, the
// server-running test, finding srvrmgr and its owner, running one srvrmgr
// command for each platform and version, and the state words of listings.
//
// Tests: tests/cmdexec/SrvrmgrCommandTest.cpp.
#pragma once

#include <optional>
#include <string>

namespace siebel {
class SrvrmgrCommand;
struct Settings;
}

namespace cmdexec {

extern const char* const ONLINE;
extern const char* const RUNNING;
extern const char* const SHUTDOWN;
extern const char* const SHUTTING_DOWN;
extern const char* const PART_SHUTDOWN;
extern const char* const PART_OFFLINE;
extern const char* const OFFLINE;
extern const char* const STARTING_UP;
extern const char* const UNAVAILABLE;
extern const char* const PAUSED;
extern const char* const STOPPING;
extern const char* const COMPLETED;
extern const char* const COMPLETED2;
extern const char* const COMPLETED3;

// The srvrmgr program's file name on the platform decided at run time.
const char* srvrmgrProgram();

// The shell prefix with which a command run as the owner sources the
// environment script of root (siebenv.csh in a C shell, else siebenv.sh):
// UNIX_SOURCING's value.
std::string sourcingPrefix(const std::string& root);

// Sets <envVar> and <envcVar> to root/siebenv.sh and .csh, UNIX_SOURCING to
// the prefix that the owner's shell evaluates, and imports the .sh script
// (else, with cshFallback, the .csh script) into this process.
void sourceSiebelEnvironment(const std::string& root, const char* envVar, const char* envcVar, bool cshFallback);

// The shell command for "run <inner> as <owner> through su": both levels
// quoted (siebel::asOwner).
std::string suCommand(const std::string& owner, const std::string& inner, bool loginDash = true);

// value as one word of a cmd.exe line (ShellText::quoteForCmd). A value
// cmd.exe cannot carry as text runs nothing: failureMessage (a text without
// %s) is reported and the run ends with failureCode.
std::string cmdWord(const std::string& value, const char* failureMessage, int failureCode);

// The processes of owner (a user name) by real uid, as "ps -e -o ruid= -o
// args=" lists them: the args of each whose command line holds program and,
// unless then is empty, then after it, a line each. Anyone else's
// look-alike counts for nothing; an unknown owner has none (a number no
// user is named is that uid, as ls -l shows a file's owner without a name).
std::string ownersProcesses(const std::string& owner, const std::string& program, const std::string& then);

// The owner's processes of the Siebel Server of that name: each "siebsvc -s
// siebsrvr ... -s <server>" process (checkServer then takes the exact name).
std::string ownersServerProcesses(const std::string& serverName, const std::string& owner);

// The owner's "siebsvc -s gtwyns" processes: the gateway name server's.
std::string ownersGatewayProcesses(const std::string& owner);

// The user whose processes program starts: the owner lookup's answer
// ($<ownerVariable>, else the owner of program). SIEBEL_OWNER, once set,
// keeps its value (the user srvrmgr runs as).
std::string processOwner(const std::string& program, const char* ownerVariable);

// The Siebel Server's owner, whose processes are the server's:
// processOwner of <install root>/bin/start_server and SIEBELMgr_SrvrSvcOwner.
std::string serverOwner();

// Server-running test: true when the server of that name runs, a process
// of the server's owner (serverOwner). Sets RUNNING.
bool serverRunningTest(const std::string& enterpriseName, const std::string& serverName);

// Sets XSG_SRVRMGR and XSG_SRVRMGR_DIR; missing srvrmgr reports and ends with 14.
void locateSrvrmgr();

// Sets SIEBEL_OWNER from $<ownerVariable> (a command) or the owner of the file.
void ownerLookup(const std::string& file, const char* ownerVariable = "SIEBELMgr_GwSvcOwner");

// Whether program may run as $SIEBEL_OWNER through su with the environment
// script of root. Root (or this program's own user) runs only a program and
// script that nobody else can change: a root-owned program in an
// installation the Siebel owner controls, or an owner variable naming root,
// must not make root source the owner's script. When not, says why in the
// log and on standard error; the caller ends with its failure message, as
// for an owner su refuses.
bool ownerMayRun(const std::string& program, const std::string& root);

// Whether this program may run program itself (mayRunHere): root runs only a
// script that root owns in directories others may not write. When not, says
// why in the log and on standard error, as ownerMayRun does.
bool mayRunItself(const std::string& program);

// The line that runs srvrmgr as built: on Windows in $XSG_SRVRMGR_DIR, else
// as $SIEBEL_OWNER through su after $UNIX_SOURCING. None when a value cannot
// be carried as text or srvrmgr may not run as its owner (ownerMayRun); the
// log says which. The one choice of runner for every srvrmgr run.
std::optional<std::string> srvrmgrRunLine(const siebel::SrvrmgrCommand& srvrmgr);

// Runs one srvrmgr command (the text is passed, never interpreted by a shell);
// output in GRPINFO. traceText is logged as plain text. Returns the raw status,
// 1 without a run when a value cannot be carried to srvrmgr as plain text
// (siebel::SrvrmgrCommand) or srvrmgr may not run as its owner (ownerMayRun).
int issueSrvrmgrCmd(const std::string& command, const std::string& traceText, const std::string& enterpriseName,
                    const std::string& serverName, const std::string& gatewayName, const std::string& admin,
                    const std::string& password);

// 1 when $RUNNING shows a Siebel Server started with exactly this name.
int checkServer(const std::string& serverName);

// Reads the seven Siebel settings (each required) and drops the install
// root's trailing separator.
void readSiebelSettings();

// UNIX: ends the run with 11, as a missing setting does, when a root the
// settings hold is not an absolute path (it would name a directory of
// wherever the action runs): "ERROR: The Siebel Server install root
// directory <XSG_SIEBEL_INSTALL_ROOT=...> must be an absolute path."
void requireAbsoluteRoots(const siebel::Settings& roots);

}  // namespace cmdexec
