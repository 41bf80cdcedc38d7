// The client programs' processes on UNIX: started through Subprocess, each
// leading a process group of its own, asked to stop with SIGUSR1, reaped by
// their pids, and at the end ended with their groups. The Windows bodies are
// in win/ClientProgram.cpp.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "process/OwnFile.h"
#include "process/ProcessTree.h"
#include "process/Subprocess.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/ClientDefinition.h"
#include "provider_server/ClientProgram.h"

namespace {

const char* nameOf(const clientDefinition* client) { return client->name != nullptr ? client->name : "(null)"; }

bool isProgram(const std::string& path) {
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The program exec would run for command: ./command when it is one, else
// command itself when it holds a '/', else the first one in the directories
// of PATH (an empty entry is the working directory; without PATH, /bin and
// /usr/bin). Empty when there is none, with why in *error: ENOENT, or EACCES
// when one was there that cannot run.
std::string findProgram(const std::string& command, int* error) {
    *error = ENOENT;
    auto found = [&](const std::string& path) {
        if (isProgram(path)) return true;
        if (access(path.c_str(), F_OK) == 0) *error = EACCES;
        return false;
    };
    std::string local = "./" + command;
    if (found(local)) return local;
    if (command.find('/') != std::string::npos) return found(command) ? command : std::string();
    std::string path = UTL1_GetEnv("PATH", "/bin:/usr/bin");
    for (size_t at = 0;;) {
        size_t end = path.find(':', at);
        std::string directory = path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        std::string candidate = (directory.empty() ? std::string(".") : directory) + "/" + command;
        if (found(candidate)) return candidate;
        if (end == std::string::npos) return std::string();
        at = end + 1;
    }
}

// Whether the program found at path may run as the agent, and where it
// runs from: the owner rule judges the whole way to it (every directory the
// path passes through, every link on the way or in its place, each of
// root's or the agent's user's, and the file at the end), and the program
// is then run from the descriptor of the directory that holds the file
// judged (*directory, for the caller to close; *name, its name there), so
// that no link is followed again between the check and the start.
bool trustedProgram(const std::string& path, int* directory, std::string* name, std::string* reason) {
    int fd = OwnFile::openTrustedThroughLinks(path, reason, directory, name);
    if (fd < 0) return false;
    close(fd);
    return true;
}

}  // namespace

ClientProgram::Start ClientProgram::start(clientDefinition* client, const char* workingDirectory) {
    TLG1_ENTER("CustomProviderServer::startClientProgram");
    (void)workingDirectory;
    const char* command = client->command;
    // Looked for in the working directory first, then through PATH; it gets
    // no arguments. The agent runs as root and its working directory may be
    // a shared one: only a program no other user controls is started.
    int error = 0;
    std::string found = findProgram(command, &error);
    if (found.empty()) {
        TLG1_TRACE(TLG1_ERROR, "Error: EXEC %s failed: errno=%d (%s)", command, error, strerror(error));
        return Start::Failed;
    }
    int directory = -1;
    std::string name;
    std::string reason;
    if (!trustedProgram(found, &directory, &name, &reason)) {
        TLG1_TRACE(TLG1_ERROR, "Refusing to run client program %s: %s", found.c_str(), reason.c_str());
        return Start::Refused;
    }
    // The child keeps the agent's standard descriptors and gets the
    // environment as it stands, copied under the environment lock (never a
    // table another thread is changing). It leads a process group of its
    // own, so that what it starts (srvrmgr, say) ends with it at the
    // agent's end.
    Subprocess::Options options;
    options.input = Subprocess::Input::Inherit;
    options.output = Subprocess::Output::Inherit;
    options.environment = Subprocess::copyEnvironment(UTL1_WithEnvLocked);
    options.ownProcessGroup = true;
    Subprocess child;
    error = child.startProgramIn(directory, name, {command}, options);
    close(directory);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error: EXEC %s failed: errno=%d (%s)", command, error, strerror(error));
        return lacksResources(error) ? Start::ShortOfResources : Start::Failed;
    }
    // Reaped by reapEnded once ended, by its pid.
    pid_t started = child.releaseChild();
    TLG1_TRACE(TLG1_DETAIL1, "Parent side with childPID is %d", (int)started);
    TLG1_TRACE(TLG1_DETAIL1, "Child process <%s> started successfully", command);
    client->pid = (int)started;
    return Start::Started;
}

bool ClientProgram::lacksResources(int error) {
    return error == EAGAIN || error == ENOMEM || error == ENFILE || error == EMFILE;
}

void ClientProgram::stop(clientDefinition* client, std::vector<int>* endedPids) {
    TLG1_ENTER("CustomProviderServer::endProcess");
    int pid = client->pid;
    client->pid = -1;
    client->threadid = -1;
    if (pid == -1) {
        TLG1_TRACE(TLG1_DETAIL1, "Error: pid not set - not terminating process.");
    } else {
        if (kill(pid, SIGUSR1) != 0) {
            int error = errno;
            TLG1_TRACE(TLG1_ERROR, "Failed to send SIGUSR1 signal to pid %d with errno %d (%s)", pid, error,
                       strerror(error));
        }
        // Only our own client, never any child: a take-action command's
        // exit code belongs to the code that started it.
        endedPids->push_back(pid);
    }
}

namespace {

enum class Reaped { Running, Ended, NotAChild };

// Reaps pid, a client the agent started, once it has ended, after ending
// what is left of the process group it led and everything its members
// started (svrmon's srvrmgr runs, which su starts in a session of their
// own), so that nothing of a client outlives it. Until it is reaped its
// number is taken, so the group is its own and no other's: never another
// agent's client that got a recycled number.
Reaped reapWithGroup(pid_t pid, int* status) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int rc;
    do {
        rc = waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) return Reaped::NotAChild;
    if (info.si_pid != pid) return Reaped::Running;
    ProcessTree::endGroup(pid);
    pid_t done;
    do {
        done = waitpid(pid, status, 0);
    } while (done < 0 && errno == EINTR);
    return Reaped::Ended;
}

}  // namespace

void ClientProgram::reapEnded(std::vector<int>* endedPids) {
    for (size_t i = 0; i < endedPids->size();) {
        int status = 0;
        if (reapWithGroup((*endedPids)[i], &status) != Reaped::Running) {
            endedPids->erase(endedPids->begin() + (long)i);
        } else {
            i++;
        }
    }
}

// Reaps client when it has ended on its own, by its pid, and notes how it
// ended; its pid is then forgotten, so that no later signal can reach a
// process that took the number over.
bool ClientProgram::reap(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::reapClients");
    if (client->pid <= 0) return false;
    int status = 0;
    Reaped reaped = reapWithGroup(client->pid, &status);
    if (reaped == Reaped::Running) return false;
    if (reaped == Reaped::NotAChild) {
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) is no longer a child of the agent", nameOf(client), client->pid);
    } else {
        Subprocess::ExitStatus ended = Subprocess::ExitStatus::fromWaitStatus(status);
        if (ended.signaled()) {
            TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) ended by signal %d", nameOf(client), client->pid,
                       ended.signal());
        } else {
            TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) ended with exit code %d", nameOf(client), client->pid,
                       ended.code());
        }
    }
    client->pid = -1;
    client->threadid = -1;
    return true;
}

void ClientProgram::release(clientDefinition* client) { (void)client; }

namespace {

// Ends what is left of the group pid leads (its leader not yet reaped) with
// everything its members started, then reaps the leader, waiting for it a
// bounded time: how it ended, unknown when it could not be reaped.
Subprocess::ExitStatus endGroup(pid_t pid) {
    ProcessTree::endGroup(pid);
    for (int tries = 0; tries < 100; tries++) {
        int status = 0;
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) return Subprocess::ExitStatus::fromWaitStatus(status);
        if (done < 0 && errno != EINTR) break;
        struct timespec pause = {0, 20 * 1000000L};
        nanosleep(&pause, nullptr);
    }
    return Subprocess::ExitStatus();
}

}  // namespace

// The client stays unreaped, so its number, the
// number of its group, is taken by nothing else.
bool ClientProgram::running(clientDefinition* client) {
    return client->pid > 0 && !Subprocess::finished((pid_t)client->pid);
}

void ClientProgram::endForGood(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::endStartedClients");
    if (client->pid <= 0) return;
    if (running(client))
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) did not end after the shutdown; ending it with its process group",
                   nameOf(client), client->pid);
    Subprocess::ExitStatus ended = endGroup(client->pid);
    if (ended.exited())
        TLG1_TRACE(TLG1_DETAIL1, "Client %s (pid %d) ended with exit code %d", nameOf(client), client->pid,
                   ended.code());
    client->pid = -1;
    client->threadid = -1;
}

void ClientProgram::endReplaced(std::vector<int>* endedPids) {
    for (int pid : *endedPids) endGroup(pid);
    endedPids->clear();
}

// Written to a new file of a name no one can guess (OwnFile, through
// directories no other user controls) and renamed into place, so that a
// link planted under the final name (the directory is usually /tmp) cannot
// redirect the write.
bool ClientProgram::replaceFile(const std::string& path, const std::string& content) {
    std::string temporary;
    int fd = OwnFile::createNew(path + ".", 0644, &temporary);
    if (fd < 0) return false;
    bool written = fchmod(fd, 0644) == 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size();
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
