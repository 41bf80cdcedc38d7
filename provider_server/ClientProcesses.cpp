// The client programs' processes on UNIX: started through Subprocess, each
// leading a process group of its own, asked to stop with SIGUSR1, reaped by
// their pids, and at the end ended with their groups. The Windows bodies are
// in win/ClientProcesses.cpp.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "process/Subprocess.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"

namespace {

const char* nameOf(const clientDefinition* client) { return client->name != nullptr ? client->name : "(null)"; }

}  // namespace

bool CustomProviderServer::startClientProgram(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::startClientProgram");
    const char* command = client->command;
    // The child keeps the agent's standard descriptors and gets the
    // environment as it stands, copied under the environment lock (never a
    // table another thread is changing). The program is looked for in the
    // working directory first, then through PATH; it gets no arguments.
    // It leads a process group of its own, so that what it starts (srvrmgr,
    // say) ends with it at the agent's end.
    Subprocess::Options options;
    options.input = Subprocess::Input::Inherit;
    options.output = Subprocess::Output::Inherit;
    options.environment = Subprocess::copyEnvironment(UTL1_WithEnvLocked);
    options.ownProcessGroup = true;
    Subprocess child;
    int error = child.startProgram(std::string("./") + command, {command}, options);
    if (error != 0) {
        // The search's error names the failure unless the working directory
        // had the program and it could not run (no right to run it, say).
        int searched = child.startProgram(command, {command}, options, true);
        error = searched == 0 || error == ENOENT ? searched : error;
    }
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error: EXEC %s failed: errno=%d", command, error);
        return false;
    }
    // Reaped by reapEndedClients once ended, by its pid.
    pid_t started = child.releaseChild();
    TLG1_TRACE(TLG1_DETAIL1, "Parent side with childPID is %d", (int)started);
    TLG1_TRACE(TLG1_DETAIL1, "Child process <%s> started successfully", command);
    client->pid = (int)started;
    return true;
}

void CustomProviderServer::endProcess(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::endProcess");
    int pid = client->pid;
    client->pid = -1;
    client->threadid = -1;
    if (pid == -1) {
        TLG1_TRACE(TLG1_DETAIL1, "Error: pid not set - not terminating process.");
    } else {
        if (kill(pid, SIGUSR1) != 0)
            TLG1_TRACE(TLG1_ERROR, "Failed to send SIGUSR1 signal to pid %d with errno %d", pid, errno);
        // Only our own client, never any child: a take-action command's
        // exit code belongs to the code that started it.
        endedPids.push_back(pid);
    }
    reapEndedClients();
}

// Caller holds restartLock.
void CustomProviderServer::reapEndedClients() {
    for (size_t i = 0; i < endedPids.size();) {
        pid_t done = waitpid(endedPids[i], nullptr, WNOHANG);
        if (done == endedPids[i] || (done < 0 && errno == ECHILD)) {
            endedPids.erase(endedPids.begin() + (long)i);
        } else {
            i++;
        }
    }
}

// Reaps client when it has ended on its own, by its pid, and notes how it
// ended; its pid is then forgotten, so that no later signal can reach a
// process that took the number over.
void CustomProviderServer::reapClient(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::reapClients");
    if (client->pid <= 0) return;
    int status = 0;
    pid_t done = waitpid(client->pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno != ECHILD)) return;
    if (done < 0) {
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
}

void CustomProviderServer::releaseProcess(clientDefinition* client) { (void)client; }

namespace {

// Ends what is left of the group pid leads (its leader not yet reaped), then
// reaps the leader, waiting for it a bounded time: how it ended, unknown
// when it could not be reaped.
Subprocess::ExitStatus endGroup(pid_t pid) {
    kill(-pid, SIGKILL);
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

// Caller holds restartLock. The client stays unreaped, so its number, the
// number of its group, is taken by nothing else.
bool CustomProviderServer::clientRunning(clientDefinition* client) {
    return client->pid > 0 && !Subprocess::finished((pid_t)client->pid);
}

// Caller holds restartLock.
void CustomProviderServer::endClientForGood(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::endStartedClients");
    if (client->pid <= 0) return;
    if (clientRunning(client))
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) did not end after the shutdown; ending it with its process group",
                   nameOf(client), client->pid);
    Subprocess::ExitStatus ended = endGroup(client->pid);
    if (ended.exited())
        TLG1_TRACE(TLG1_DETAIL1, "Client %s (pid %d) ended with exit code %d", nameOf(client), client->pid,
                   ended.code());
    client->pid = -1;
    client->threadid = -1;
}

// Caller holds restartLock.
void CustomProviderServer::endReplacedClients() {
    for (int pid : endedPids) endGroup(pid);
    endedPids.clear();
}

// Written to a new file under a temporary name and renamed into place, so
// that a link planted under the final name (the directory is usually /tmp)
// cannot redirect the write.
bool CustomProviderServer::replaceFile(const std::string& path, const std::string& content) {
    std::string temporary = path + ".XXXXXX";
    int fd = mkostemp(&temporary[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool written = fchmod(fd, 0644) == 0 && write(fd, content.data(), content.size()) == (ssize_t)content.size();
    written = close(fd) == 0 && written;
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        unlink(temporary.c_str());
        return false;
    }
    return true;
}
