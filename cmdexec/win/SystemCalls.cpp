// SystemCalls on Windows: see SystemCalls.h.
#include "cmdexec/SystemCalls.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "cmdexec/Output.h"
#include "process/OwnFile.h"
#include "process/ShellText.h"
#include "process/Subprocess.h"
#include "siebel/RegistryHome.h"
#include "siebel/Settings.h"

// The process environment as the C runtime keeps it.
extern "C" char** _environ;

namespace cmdexec {

const char SWITCH_PREFIX = '/';

namespace {

// Compared after each write, so the last chunk may overshoot it. With full 4096-byte chunks, the
// 256th one read after the exit reaches it.
const size_t kMaxDrainAfterExit = 1024 * 1024;

// QUILLAN_HOME among the system environment variables in the registry, read
// into at most 1024 bytes and taken as it stands (not expanded).
void xsgGetRegValue(std::optional<std::string>* home) {
    dbgMessage("Entering xsgGetRegValue");
    // Both failure results return with *home untouched, so the caller keeps what the environment
    // gave it.
    siebel::RegistryHome found = siebel::readRegistryHome(1024);
    if (found.result == siebel::RegistryHome::NoKey) return;
    if (found.result == siebel::RegistryHome::NotFound) {
        dbgMessage("ERROR: QUILLAN_HOME was not found in the registry.");
        return;
    }
    dprintf("Size of QUILLAN_HOME is %d, value is <%s>", {(int)found.size, found.value});
    *home = found.value;
}

}  // namespace

FILE* openOwnersFile(const std::string& path, std::string* reason) {
    return OwnFile::readControlledBy(path, OwnFile::kNoOwner, reason);
}

bool controlledByOthers(const std::string&) { return false; }

std::vector<std::string> childEnvironment() { return Subprocess::rootEnvironment(); }

void setEnvironment(const char* name, const std::string& value) {
    // An empty value removes the variable on Windows: unset and empty read
    // the same to every action.
    _putenv_s(name, value.c_str());
}

std::string timeText(time_t when) {
    // One thread: ctime's static buffer is ours.
    const char* text = ctime(&when);
    // ctime gives null for a time it cannot convert; the bare newline keeps the promise that the
    // text ends in one.
    return text == nullptr ? "\n" : text;
}

// Alternates a look at the process with a read of the pipe. While the child runs, an empty pipe
// means wait and try again; once it has ended, an empty pipe means everything is copied. A
// background program that keeps writing is cut off by the cap instead.
void copyOutputUntilExit(Subprocess& child, const std::function<void(const char*, size_t)>& write) {
    // Only a look at whether it has ended: Subprocess waits for it.
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)child.pid());
    char chunk[4096];
    bool ended = false;
    size_t afterExit = 0;
    for (;;) {
        // Looked at before the read, not after it: what the child wrote before ending is then
        // already in the pipe when kNoOutputYet is taken as the finish. A process that could not
        // be opened counts as ended from the start.
        if (!ended && (process == nullptr || WaitForSingleObject(process, 0) == WAIT_OBJECT_0)) ended = true;
        int error = 0;
        int n = child.readOutput(chunk, sizeof chunk, &error);
        if (n > 0) {
            write(chunk, (size_t)n);
            if (ended && (afterExit += (size_t)n) >= kMaxDrainAfterExit) break;
            continue;
        }
        // The end, a failure, or nothing more for now after the exit.
        if (n != Subprocess::kNoOutputYet || ended) break;
        // Keeps the loop from spinning while the child is silent, yet returns to look at the
        // process again.
        child.waitOutput(100);
    }
    if (process != nullptr) CloseHandle(process);
}

long readAt(int fd, char* buffer, size_t size, long long offset) {
    // Unlike pread on UNIX, this moves the descriptor's own file position, so a caller must not
    // count on it staying where it was.
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return (long)_read(fd, buffer, (unsigned)size);
}

std::optional<std::string> productHome() {
    std::optional<std::string> home = env(siebel::HOME_WINDOWS);
    dprintf("QUILLAN_HOME value is  <%s>", {home});
    // The registry is asked only when the variable is unset or empty; a value in the environment
    // wins.
    if (stringEmpty(home)) {
        xsgGetRegValue(&home);
        dprintf("QUILLAN_HOME value from RegQueryValueEx() is  <%s>", {home});
    }
    return home;
}

std::string systemTempDirectory() {
    char directory[MAX_PATH + 1];
    DWORD length = GetTempPathA(sizeof directory, directory);
    // GetTempPathA returns 0 on failure and the size it needs when the buffer is too small; either
    // way the current directory serves.
    if (length == 0 || length > MAX_PATH) return ".";
    std::string text(directory, length);
    if (text.size() > 1 && (text.back() == '\\' || text.back() == '/')) text.pop_back();
    return text;
}

int dirExists(const std::string& path) {
    dprintf("Directory %s exists?\n", {path});
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        dprintf("No file found. Path=%s. GetLastError reports %d.\n", {path, (int)GetLastError()});
        return 0;
    }
    // The attributes are already in found, so the search handle is closed before either answer
    // returns.
    FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        dprintf("Directory %s exists", {path});
        return 1;
    }
    dprintf("Directory %s does NOT exist", {path});
    return 0;
}

void traceEnv(FILE* file) {
    if (_environ == nullptr) return;
    for (char** entry = _environ; *entry != nullptr; entry++) {
        std::string line = *entry;
        size_t equals = line.find('=', 1);  // "=C:=C:\dir": the name starts with '='
        // A secret name hides the whole value; maskSecrets then goes over every line, whatever its
        // name. For =C:=C:\dir, equals is 3 and the name tested is =C:.
        if (equals != std::string::npos && ShellText::isSecretName(line.substr(0, equals)))
            line = line.substr(0, equals + 1) + ShellText::HIDDEN_VALUE;
        fputs(maskSecrets(line).c_str(), file);
        fputc('\n', file);
    }
}

std::string userIdOf(const std::string&) { return ""; }

// Neither calls removing nor sets the reason, as None calls for no message.
Leftover removeOwnersLeftover(const std::string&, const std::string&, const std::function<void()>&, std::string*) {
    return Leftover::None;
}

std::string processesRunning(const std::string&, const std::string&) { return ""; }

bool mayRunAs(const std::string&, const std::string&, const std::string&, std::string*) { return true; }

bool mayRunHere(const std::string&, std::string*) { return true; }

}  // namespace cmdexec
