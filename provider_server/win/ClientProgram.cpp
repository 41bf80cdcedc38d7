// The client programs' processes on Windows: the configured text is the
// whole command line (CreateProcessW through the launcher's Windows body), a
// client is stopped with TerminateProcess, and its record keeps the process
// handle until then. The UNIX bodies are in ClientProgram.cpp.
#include <windows.h>

#include <io.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "process/OwnFile.h"
#include "process/Subprocess.h"
#include "process/win/WideText.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/ClientDefinition.h"
#include "provider_server/ClientProgram.h"

namespace {

const char* nameOf(const clientDefinition* client) { return client->name != nullptr ? client->name : "(null)"; }

int handleNumber(void* handle) { return (int)(intptr_t)handle; }

// Forgets the client's process, closing its handle.
void forget(clientDefinition* client) REQUIRES(clientRestartLock) {
    if (client->process != nullptr) CloseHandle(static_cast<HANDLE>(client->process));
    client->process = nullptr;
    client->pid = -1;
    client->threadid = -1;
}

}  // namespace

ClientProgram::Start ClientProgram::start(clientDefinition* client, const char* workingDirectory) {
    TLG1_ENTER("CustomProviderServer::startClientProgram");
    // The agent's standard handles and its environment as it stands (copied
    // under the environment lock: CP_PORT and the trace settings are in it),
    // a console of its own, the product's directory as working directory.
    Subprocess::Options options;
    options.input = Subprocess::Input::Inherit;
    options.output = Subprocess::Output::Inherit;
    options.environment = Subprocess::copyEnvironment(UTL1_WithEnvLocked);
    options.ownConsole = true;
    if (workingDirectory != nullptr) options.workingDirectory = workingDirectory;
    Subprocess child;
    int error = child.startCommandLine(client->command, options);
    if (error != 0) {
        TLG1_TRACE(TLG1_ERROR, "Error: [%d] creating a child process", error);
        return lacksResources(error) ? Start::ShortOfResources : Start::Failed;
    }
    client->pid = (int)child.pid();
    client->process = child.releaseChild();
    TLG1_TRACE(TLG1_DETAIL1, "Child process <%s> started successfully", client->command);
    TLG1_TRACE(TLG1_DETAIL1, "Child process handle [%d]", handleNumber(client->process));
    return Start::Started;
}

bool ClientProgram::lacksResources(int error) {
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY || error == ERROR_NO_SYSTEM_RESOURCES ||
           error == ERROR_COMMITMENT_LIMIT || error == ERROR_TOO_MANY_OPEN_FILES;
}

void ClientProgram::stop(clientDefinition* client, std::vector<int>* endedPids) {
    (void)endedPids;
    TLG1_ENTER("CustomProviderServer::endProcess");
    TLG1_TRACE(TLG1_DETAIL1, "terminating process handle [%d].",
               client->process != nullptr ? handleNumber(client->process) : -1);
    if (client->process == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "Error: pid not set - not terminating process.");
        return;
    }
    if (!TerminateProcess(static_cast<HANDLE>(client->process), 0))
        TLG1_TRACE(TLG1_ERROR, "Error: [%lu] terminating child process. May be already ended.", GetLastError());
    forget(client);
}

// Nothing waits to be reaped on Windows: a process handle is all there is.
void ClientProgram::reapEnded(std::vector<int>* endedPids) { (void)endedPids; }

// Notes client when it has ended on its own and forgets it (its handle
// closed).
bool ClientProgram::reap(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::reapClients");
    if (client->process == nullptr) return false;
    HANDLE process = static_cast<HANDLE>(client->process);
    if (WaitForSingleObject(process, 0) != WAIT_OBJECT_0) return false;
    // Read only now that it has ended: before, the system reports
    // STILL_ACTIVE (259), which is no exit code.
    DWORD code = 0;
    if (GetExitCodeProcess(process, &code)) {
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) ended with exit code %lu", nameOf(client), client->pid, code);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) ended", nameOf(client), client->pid);
    }
    forget(client);
    return true;
}

void ClientProgram::release(clientDefinition* client) { forget(client); }

bool ClientProgram::running(clientDefinition* client) {
    return client->process != nullptr && !Subprocess::finished(client->process);
}

void ClientProgram::endForGood(clientDefinition* client) {
    TLG1_BLOCK("CustomProviderServer::endStartedClients");
    if (client->process == nullptr) return;
    if (running(client)) {
        TLG1_TRACE(TLG1_ERROR, "Client %s (pid %d) did not end after the shutdown; terminating it", nameOf(client),
                   client->pid);
        if (!TerminateProcess(static_cast<HANDLE>(client->process), 0))
            TLG1_TRACE(TLG1_ERROR, "Error: [%lu] terminating child process. May be already ended.", GetLastError());
    }
    forget(client);
}

// A restart terminates the old process at once: none is left to end.
void ClientProgram::endReplaced(std::vector<int>* endedPids) { (void)endedPids; }

// Written to a new file of a name no one can guess (made only new) and
// moved into place, so that nothing reads half a file nor is a file put
// there first written into.
bool ClientProgram::replaceFile(const std::string& path, const std::string& content) {
    std::string made;
    int fd = OwnFile::createNew(path + ".", 0644, &made);
    if (fd < 0) return false;
    bool complete = _write(fd, content.data(), (unsigned)content.size()) == (int)content.size();
    complete = _close(fd) == 0 && complete;
    std::wstring temporary = WideText::wide(made);
    if (!complete || !MoveFileExW(temporary.c_str(), WideText::wide(path).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}
