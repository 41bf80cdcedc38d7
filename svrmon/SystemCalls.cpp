// SystemCalls on UNIX: see SystemCalls.h. srvrmgr runs as the owner of its
// program, through su and the owner's login shell, after the Siebel
// environment script.
#include "svrmon/SystemCalls.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "siebel/ProgramOwner.h"
#include "siebel/Settings.h"
#include "siebel/SrvrmgrCommand.h"
#include "siebel/Version.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/SvrmonShared.h"
#include "svrmon/XsgUtil.h"

namespace {

// The owner of srvrmgr and its login shell, found by xsgPrepareCommands.
std::string owner;
bool cshell = false;

// Only the text "/csh" in the login shell counts.
bool isCShell(const std::string& shell) { return shell.find("/csh") != std::string::npos; }

// The user name and login shell of the owner of root/bin/srvrmgr: of the file
// itself (a link is refused), and never root (or svrmon's own user) for an
// installation another user could change (siebel::safeToRunAs).
bool lookUpOwner(const SvrmonConfig& config, std::string* owner, std::string* shell) {
    TLG1_BLOCK("lookUpOwner");
    std::string program = config.installRoot + "/bin/srvrmgr";
    std::string masked = xsgMaskPassword(program.c_str());
    siebel::ProgramOwner found = siebel::programOwner(program);
    if (found.result == siebel::ProgramOwner::NoFile) {
        TLG1_ALWAYS("ERROR: Could not stat: %s", masked.c_str());
        return false;
    }
    TLG1_ALWAYS("INFO: stat uid: %hu for %s", (unsigned short)found.uid, masked.c_str());
    if (found.result == siebel::ProgramOwner::Link) {
        TLG1_ALWAYS("ERROR: %s is a link; srvrmgr is not run through a link", masked.c_str());
        return false;
    }
    if (found.result == siebel::ProgramOwner::NoUser) {
        TLG1_ALWAYS("ERROR: Could not getpwuid");
        return false;
    }
    TLG1_ALWAYS("INFO: pw_name:%s, pw_shell:%s", found.name.c_str(), found.shell.c_str());
    std::string script = config.installRoot + (isCShell(found.shell) ? "/siebenv.csh" : "/siebenv.sh");
    std::string reason;
    if (!siebel::safeToRunAs(found.uid, {program, script}, &reason)) {
        TLG1_ALWAYS("ERROR: srvrmgr would run as %s, but %s; it is not run", found.name.c_str(),
                    xsgMaskPassword(reason.c_str()).c_str());
        return false;
    }
    *owner = found.name;
    *shell = found.shell;
    xsgLogOwner = found.uid;  // the server's log is that account's
    return true;
}

}  // namespace

FILE* xsgOpenFile(const char* path, const char* mode) {
    int fd = OwnFile::openTrusted(path);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

ListingLock xsgLockListings(const std::string& path, std::string* why) {
    int fd = OwnFile::open(path, O_RDWR | O_CREAT, 0600, why);
    if (fd < 0) return ListingLock::Failed;
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0) return ListingLock::Taken;  // fd stays open: the lock lasts as svrmon
    int error = errno;
    ListingLock result = ListingLock::Failed;
    if (error == EACCES || error == EAGAIN) {
        struct flock probe = whole;
        // A pid of 0: the holder is outside this process's pid namespace.
        if (fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
            struct stat process;
            std::string proc = "/proc/" + std::to_string((long)probe.l_pid);
            *why = "pid " + std::to_string((long)probe.l_pid);
            if (stat(proc.c_str(), &process) == 0) {
                struct passwd entry;
                struct passwd* found = nullptr;
                char work[4096];
                bool named = getpwuid_r(process.st_uid, &entry, work, sizeof work, &found) == 0 && found != nullptr;
                *why += ", user " + (named ? std::string(found->pw_name) : "uid " + std::to_string(process.st_uid));
            }
        } else {
            *why = "another process";
        }
        result = ListingLock::Held;
    } else {
        *why = strerror(error);
    }
    close(fd);
    return result;
}

void xsgSetUpMemory() {
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

void xsgReleaseFreeMemory() {
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

void xsgIgnoreHangUp() {
    // A hang-up of the terminal or session is no reason to stop collecting;
    // SIGUSR1 keeps its default: the agent stops a client with it.
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_DFL);
}

bool xsgJoinWithin(pthread_t thread, int seconds) {
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += seconds;
    return pthread_timedjoin_np(thread, nullptr, &deadline) == 0;
}

std::string xsgSrvrmgrCommand(const SvrmonConfig& c, const char* owner, bool cshell, const char* query, bool masked,
                              std::string* why, std::string* input) {
    using siebel::Quoting;
    std::string problem;
    std::string* reason = why != nullptr ? why : &problem;
    if (owner == nullptr || *owner == '\0') {
        *reason = "no owner of srvrmgr was found";
        return "";
    }
    std::optional<std::string> su = siebel::quoteWord(Quoting::PosixShort, c.suProgram);
    std::optional<std::string> root = siebel::quoteWord(Quoting::PosixShort, c.installRoot);
    if (!siebel::quoteWord(Quoting::PosixShort, owner)) {
        *reason = std::string("the name of srvrmgr's owner holds a control character");
        return "";
    }
    if (!su || !root) {
        *reason = xsgCommandProblem(c, query, Quoting::PosixShort);
        return "";
    }
    siebel::SrvrmgrCommand srvrmgr(Quoting::PosixShort, c.installRoot + "/bin/srvrmgr");
    if (siebelNumVer != 6) srvrmgr.literal(" /q ");
    srvrmgr.option("/e", c.enterprise).option("/g", c.gateway).option("/u", c.adminId);
    // From 6.3 on srvrmgr reads the password from its standard input; before,
    // the shell that starts it reads it there for /p. Either way no command
    // line but srvrmgr's holds it, and the masked copy is the same text.
    (void)masked;
    if (!siebel::passwordOnCommandLine(c.version))
        srvrmgr.passwordOnInput(c.password);
    else
        srvrmgr.passwordFromShell(c.password);
    srvrmgr.option("/s", c.serverName).option("/c", query);
    if (!srvrmgr.ok()) {
        *reason = xsgCommandProblem(c, query, Quoting::PosixShort);
        return "";
    }
    if (input != nullptr) *input = srvrmgr.input().value_or("");

    // What the owner's login shell runs: the environment script, then srvrmgr.
    std::string inner = std::string(cshell ? "source " : ". ") + *root + (cshell ? "/siebenv.csh;" : "/siebenv.sh;") +
                        srvrmgr.shellText(cshell ? siebel::Runner::AnyShell : siebel::Runner::PosixShell);
    // What /bin/sh runs: su with the inner text as one word.
    std::string whole = "cd " + *root + "/bin;" + siebel::asOwner(Quoting::PosixShort, *su, owner, inner) + " 2>&1\n";

    char buffer[XSG_BUFFER_SIZE] = "";
    if (xsgAppendAll(buffer, whole.c_str()) != 0) {
        *reason = xsgCommandProblem(c, query, Quoting::PosixShort);
        return "";
    }
    return whole;
}

void xsgPrepareCommands(const SvrmonConfig& config) {
    TLG1_BLOCK("xsgPrepareCommands");
    std::string shell;
    if (!lookUpOwner(config, &owner, &shell)) {
        owner.clear();
        if (return_code == 0) return_code = siebel::INSTALL_ROOT_MISSING;
    }
    cshell = isCShell(shell);
    std::string base = xsgSrvrmgrCommand(config, owner.c_str(), cshell, "", true);
    int length = (int)base.size();
    if (!base.empty() && base.back() == '\n') base.pop_back();
    TLG1_ALWAYS("baseCmd is:  %s (%d chars)\n", xsgMaskPassword(base.c_str()).c_str(), length);
}

std::string xsgQueryCommand(const SvrmonConfig& config, const char* query, bool masked, std::string* why,
                            std::string* input) {
    return xsgSrvrmgrCommand(config, owner.c_str(), cshell, query, masked, why, input);
}

Subprocess::Environment xsgSrvrmgrEnvironment() {
    Subprocess::Environment entries = Subprocess::rootEnvironment();
    for (std::string& entry : Subprocess::localeAndZone(UTL1_WithEnvLocked)) entries.push_back(std::move(entry));
    return entries;
}

bool xsgServerLogPath(const SvrmonConfig& c, char* buffer) {
    std::string path = siebel::serverDirectory(c.installRoot, c.enterprise, c.serverName) + "/log/" + c.enterprise +
                       "." + c.serverName + ".log";
    buffer[0] = '\0';
    return xsgAppendAll(buffer, path.c_str()) == 0;
}
