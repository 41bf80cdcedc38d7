// provagent: the agent process (UNIX entry).
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "agent/AgentMain.h"
#include "agent/SignalManager.h"
#include "agent/Usage.h"
#include "process/OwnFile.h"
#include "process/ShellText.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/ControlSocketLock.h"
#include "platform/framework/ymf.h"

namespace {

// Exit statuses of an agent that does not run: another process holds its
// control socket's lock, or the socket cannot be served.
const int ANOTHER_AGENT = 3;
const int CONTROL_CHANNEL_UNSERVED = 4;

// How much of a refusal's reason (paths another user may have named) the
// trace shows.
const size_t kReasonExcerpt = 512;

// One <application>OUT.LOG entry: local time, a blank and the message, each
// piece flushed at once so the file shows how far start-up got.
void writeOutLog(FILE* out, const char* message) {
    if (out == nullptr) return;
    time_t now = UTL1_Time();
    struct tm local;
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr && asctime_r(&local, stamp) != nullptr) stamp[24] = '\0';
    fputs(stamp, out);
    fflush(out);
    fputc(' ', out);
    fflush(out);
    fputs(message, out);
    fflush(out);
}

// <application>OUT.LOG, created or emptied ("w+"), or null when it cannot be
// (start-up goes on without it). It lies in the start-up directory, which
// may be /tmp: a link another user put there in its place is not followed to
// a file of the agent's user, a FIFO there is refused, not waited on, and a
// file another user made there first is replaced by one of the agent's own.
FILE* openOutLog(const std::string& name) {
    TLG1_BLOCK("main");
    std::string reason;
    FILE* out = OwnFile::openStream(name, "w+", 0640, &reason);
    if (out != nullptr) return out;
    if (reason == "is a link")
        TLG1_TRACE(TLG1_ERROR, "%s is a link that another user owns, to a file not theirs; continuing without it",
                   name.c_str());
    else if (errno == ELOOP || errno == EPERM)
        TLG1_TRACE(TLG1_ERROR, "%s %s; continuing without it", name.c_str(),
                   ShellText::printable(reason, kReasonExcerpt).c_str());
    else
        TLG1_TRACE(TLG1_ERROR, "Cannot create %s (%s); continuing without it", name.c_str(), reason.c_str());
    return nullptr;
}

// The control socket path the framework will serve, absolute so that it can
// be used from anywhere.
std::string controlSocketPath(int argc, char** argv) {
    std::string path = EGN_ControlSocketPath(argc, argv);
    if (!path.empty() && path[0] != '/') {
        char cwd[PATH_MAX];
        if (getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
    }
    return path;
}

// The path of the control socket this agent serves, for its end.
char ownSocketPath[PATH_MAX];

// The command line, for a fatal end before the lock is taken.
int startArgc;
char** startArgv;
// Whether main has moved to UMX_BINPATH (or found it unusable).
bool workingDirectoryChosen;

// A fatal error before the instance's lock is taken: the held trace is the
// instance's only when no other process holds the lock, which this one then
// takes, where main would have (the agent ends at once).
void endBeforeTheLock(int, const char*) {
    const char* binPath = UTL1_GetEnv("UMX_BINPATH", nullptr);
    if (!workingDirectoryChosen && binPath != nullptr && chdir(binPath) != 0) {
        // Then main would have stayed in the start-up directory too.
    }
    std::string why;
    if (ControlSocketLock::Take(controlSocketPath(startArgc, startArgv), &why) == ControlSocketLock::kTaken)
        TLG1_WriteHeld();
    else
        TLG1_DropHeld();
}

// At the agent's end, however it ends: the socket file goes too. While this
// agent holds the lock no other agent serves that path, so the file there
// is its own.
void removeControlSocket() {
    struct stat st;
    if (ownSocketPath[0] != '\0' && lstat(ownSocketPath, &st) == 0 && S_ISSOCK(st.st_mode)) unlink(ownSocketPath);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Every session and collector thread would get an allocator arena of its
    // own that keeps what its samples freed: 16 monitoring clients grew the
    // agent by tens of megabytes. One arena: the listener's parse of an
    // answer and the session's reply then reuse the same freed memory
    // instead of each keeping its own. Fixed thresholds: glibc would raise
    // them with each large buffer freed, and below them give the heap's top
    // back after a sample only to fault it in again on the next one (that
    // doubled the agent's CPU per large sample). What the heap keeps is
    // bounded by a sample's peak, and goes back to the system once samples
    // pause after a large one (the control commands' trim).
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
#endif
    if (const char* answer = agentOptionAnswer(argc, argv)) {
        fputs(answer, stdout);
        return 0;
    }
    // Until it holds its instance's lock the agent may be a second start of
    // a running one, whose trace file it must not open (that would truncate
    // it): its trace waits in memory until then.
    TLG1_HoldFile();
    startArgc = argc;
    startArgv = argv;
    setFatalExitReport(endBeforeTheLock);
    const AgentInfo* info = QwPreInit(argc, argv);
    TLG1_ENTER("main");
    if (info == nullptr) {
        // Only a single argument fails the instance rules: a mistyped option
        // or an instance without its host prefix.
        std::string argument = ShellText::printable(std::string(argc > 1 ? argv[1] : ""), kReasonExcerpt);
        std::string what = argument.rfind('-', 0) == 0
                               ? "unknown option " + argument
                               : "the single argument " + argument +
                                     " names no instance: it has no '_' (give HOST_INSTANCE, or INSTANCE TEST)";
        TLG1_ALWAYS("ERROR: no instance name could be derived from the arguments: %s", what.c_str());
        fprintf(stderr, "provagent: %s\n%s", what.c_str(), agentUsage());
        exit_with_notification(-1);
    }

    // <application>OUT.LOG lies in the start-up directory; the control
    // socket's default place in UMX_BINPATH, where the agent works.
    char startDir[PATH_MAX];
    bool startDirKnown = getcwd(startDir, sizeof startDir) != nullptr;
    const char* binPath = UTL1_GetEnv("UMX_BINPATH", nullptr);
    if (binPath != nullptr && chdir(binPath) != 0) {
        // Stays in the start-up directory, where client programs are then
        // looked for: said, since a mistyped setting looks like missing programs.
        std::string said = "UMX_BINPATH " + ShellText::printable(std::string(binPath), kReasonExcerpt) +
                           " cannot be used (" + strerror(errno) + "): the agent works in " +
                           (startDirKnown ? ShellText::printable(std::string(startDir), kReasonExcerpt)
                                          : std::string("its start-up directory")) +
                           ", and looks for its client programs there and on PATH";
        fprintf(stderr, "%s\n", said.c_str());
        TLG1_ALWAYS("ERROR: %s", said.c_str());
    }
    workingDirectoryChosen = true;
    // A second agent on the same socket stops here, before it opens any file
    // of the first's (its trace, OUT.LOG, the collectors' listings); so does
    // one whose socket cannot be served. It says so on standard error only:
    // its trace, held until now, goes nowhere.
    std::string socketPath = controlSocketPath(argc, argv);
    std::string lockFailure;
    ControlSocketLock::Result lock = ControlSocketLock::Take(socketPath, &lockFailure);
    setFatalExitReport(nullptr);
    if (lock != ControlSocketLock::kTaken) {
        TLG1_DropHeld();
        const char* instance = instanceName.getText() != nullptr ? instanceName.getText() : "";
        fprintf(stderr, "Agent instance %s cannot use the control socket %s (%s); not started.\n", instance,
                socketPath.c_str(), lockFailure.c_str());
        exit_with_notification(lock == ControlSocketLock::kHeld ? ANOTHER_AGENT : CONTROL_CHANNEL_UNSERVED);
    }
    TLG1_WriteHeld();
    snprintf(ownSocketPath, sizeof ownSocketPath, "%s", socketPath.c_str());
    atAgentEnd(removeControlSocket);

    // Without an appl element the application name is empty: "OUT.LOG".
    std::string outName = std::string(info->applicationName != nullptr ? info->applicationName : "") + "OUT.LOG";
    if (startDirKnown) outName = std::string(startDir) + "/" + outName;
    FILE* out = openOutLog(outName);
    writeOutLog(out, "Main: Entry\n");

    if (atexit(stop_exit) == 0) {
        setStopExitRegistered();
        TLG1_TRACE(TLG1_DETAIL, " main - stop_exit registered\n");
    } else {
        TLG1_TRACE(TLG1_ERROR, " main - stop_exit not registered\n");
    }

    // A daemon with no configuration to reload: a hang-up (its terminal or
    // session gone) or a stray SIGUSR1 (the signal that stops a client) must
    // not end it. Children start with every disposition at its default.
    signal(SIGHUP, SIG_IGN);
    signal(SIGUSR1, SIG_IGN);

    // The signal thread ends the process the way the start-up does.
    SignalManager::setProcessEnd(finishProcess);
    // Never destroyed: the signal thread lives as long as the process.
    SignalManager* signalManager = new SignalManager();
    setsignalThread(signalManager->getthread());

    // A service manager (systemd) starts the agent as a session leader, which
    // may not change its group (and needs not: the group is its own already).
    if (getpgrp() == getpid() || getsid(0) == getpid()) {
        TLG1_TRACE(TLG1_DETAIL, "Agent already leads its process group.");
    } else if (setpgid(0, 0) == 0) {
        TLG1_TRACE(TLG1_DETAIL, "Agent process group set.");
    } else {
        int error = errno;
        TLG1_TRACE(TLG1_ERROR,
                   "Error setting agent process group, errno = %d (%s).  Will continue, but may be vulnerable to "
                   "spurious signals generated by parent shell",
                   error, strerror(error));
    }

    TLG1_ALWAYS("Control socket: %s", socketPath.c_str());
    writeOutLog(out, ("Control socket: " + socketPath + "\n").c_str());

    QwInit();
    int served = ymfmain(argc, argv);
    // A stop signal or a fatal error ended the framework: the signal thread
    // ends the process, with the status it was given.
    if (SignalManager::isStopping()) pthread_exit(nullptr);

    if (served != 0) {
        // The control channel could not be served (the trace says why): an
        // agent nobody can reach has not run.
        fprintf(stderr, "The control socket %s cannot be served; the agent ends.\n", socketPath.c_str());
        writeOutLog(out, "main - the control socket cannot be served.");
        finishProcess(CONTROL_CHANNEL_UNSERVED);
    }
    writeOutLog(out, "main - exiting normally.");
    finishProcess(0);
}
