// SystemCalls on Windows: see SystemCalls.h. srvrmgr runs directly through
// the command interpreter from the install root's bin directory; the server
// log lies under the install root's log directory.
#include "svrmon/SystemCalls.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>

#include <optional>
#include <string>

#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "siebel/Settings.h"
#include "siebel/SrvrmgrCommand.h"
#include "siebel/Version.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/XsgUtil.h"

FILE* xsgOpenFile(const char* path, const char* mode) {
    int fd = OwnFile::openTrusted(path);  // not inherited
    if (fd < 0) return nullptr;
    _setmode(fd, _O_TEXT);  // lines as fopen(path, "r") reads them
    FILE* file = _fdopen(fd, mode);
    if (file == nullptr) _close(fd);
    return file;
}

ListingLock xsgLockListings(const std::string& path, std::string* why) {
    int fd = OwnFile::open(path, O_RDWR | O_CREAT, 0600, why);  // not inherited
    if (fd < 0) return ListingLock::Failed;
    // The zeroed offset and the length of 1 lock the first byte of the file. Every svrmon asks for
    // that same byte, so two of them on one path collide. The byte need not exist, so a file just
    // created can be locked.
    OVERLAPPED first = {};
    if (LockFileEx((HANDLE)_get_osfhandle(fd), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &first))
        return ListingLock::Taken;  // fd stays open: the lock lasts as svrmon
    // Read before _close, which may overwrite the thread's last error.
    DWORD error = GetLastError();
    _close(fd);
    if (error == ERROR_LOCK_VIOLATION) {
        *why = "another process";
        return ListingLock::Held;
    }
    *why = "the lock cannot be taken (error " + std::to_string((unsigned long)error) + ")";
    return ListingLock::Failed;
}

void xsgSetUpMemory() {}

void xsgReleaseFreeMemory() {}

void xsgIgnoreHangUp() {}

bool xsgJoinWithin(pthread_t thread, int seconds) {
    HANDLE handle = (HANDLE)pthread_gethandle(thread);
    // The timed wait comes first because pthread_join has no limit of its own: 5 seconds become
    // 5000 milliseconds here. A thread that has not ended by then is left unjoined.
    if (handle != nullptr && WaitForSingleObject(handle, (DWORD)seconds * 1000) != WAIT_OBJECT_0) return false;
    return pthread_join(thread, nullptr) == 0;
}

// The masked text differs from the real one only where the password goes on the command line;
// otherwise both are the same and the password leaves through *input.
std::string xsgWindowsSrvrmgrCommand(const SvrmonConfig& c, const char* query, bool masked, std::string* why,
                                     std::string* input) {
    std::string bin = c.installRoot + "\\bin";
    siebel::SrvrmgrCommand srvrmgr(siebel::Quoting::Cmd, bin + "\\srvrmgr");
    if (siebelNumVer != 6) srvrmgr.literal(" /q");
    srvrmgr.option("/e", c.enterprise).option("/g", c.gateway).option("/u", c.adminId);
    // From 6.3 on srvrmgr reads the password from its standard input: no
    // command line, which any user can list, holds it.
    if (!siebel::passwordOnCommandLine(c.version))
        srvrmgr.passwordOnInput(c.password);
    else
        srvrmgr.option("/p", masked ? std::string(XSG_PASSWORD_PLACEHOLDER) : c.password);
    srvrmgr.option("/s", c.serverName).option("/c", query).literal(" 2>&1");
    std::optional<std::string> whole;
    if (srvrmgr.ok()) whole = siebel::inDirectory(bin, true, srvrmgr.text());
    // The buffer only measures the command: 384 characters pass, 385 are refused. The text
    // returned is whole itself.
    char buffer[XSG_BUFFER_SIZE] = "";
    if (!whole || xsgAppendAll(buffer, whole->c_str()) != 0) {
        if (why != nullptr) *why = xsgCommandProblem(c, query, siebel::Quoting::Cmd);
        return "";
    }
    // Set only on success, so a caller checks for an empty command before it uses *input.
    if (input != nullptr) *input = srvrmgr.input().value_or("");
    return *whole;
}

void xsgPrepareCommands(const SvrmonConfig& config) {
    TLG1_BLOCK("xsgPrepareCommands");
    // Built for the trace alone, with an empty query; each listing builds its own command later. A
    // failure shows as an empty text of 0 chars and leaves return_code as it is.
    std::string base = xsgWindowsSrvrmgrCommand(config, "", true);
    TLG1_ALWAYS("baseCmd is:  %s (%d chars)\n", xsgMaskPassword(base.c_str()).c_str(), (int)base.size());
}

std::string xsgQueryCommand(const SvrmonConfig& config, const char* query, bool masked, std::string* why,
                            std::string* input) {
    return xsgWindowsSrvrmgrCommand(config, query, masked, why, input);
}

Subprocess::Environment xsgSrvrmgrEnvironment() { return Subprocess::copyEnvironment(UTL1_WithEnvLocked); }

bool xsgServerLogPath(const SvrmonConfig& c, char* buffer) {
    // An install root of D:\sb, enterprise ent and server srv give D:\sb/log/ent.srv.log; Windows
    // file calls take both kinds of slash.
    const char* parts[] = {c.installRoot.c_str(), "/log/", c.enterprise.c_str(), ".", c.serverName.c_str(), ".log"};
    buffer[0] = '\0';
    for (const char* part : parts) {
        // The buffer holds a cut path at this point, so the caller must not open it after false.
        if (xsgAppendAll(buffer, part) != 0) return false;
    }
    return true;
}
