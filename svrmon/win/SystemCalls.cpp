// SystemCalls on Windows: see SystemCalls.h. srvrmgr runs directly through
// the command interpreter from the install root's bin directory; the server
// log lies under the install root's log directory.
#include "svrmon/SystemCalls.h"

#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/XsgUtil.h"

namespace {

// A value the command interpreter would read as more than text even inside
// double quotes (the quote itself, a variable reference), or one that would
// end the command line.
bool fitsInQuotes(const std::string& value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f || c == '"' || c == '%') return false;
    return true;
}

std::string quoted(const std::string& value) { return "\"" + value + "\""; }

}  // namespace

FILE* xsgOpenFile(const char* path, const char* mode) {
    FILE* file = fopen(path, mode);
    if (file != nullptr) SetHandleInformation((HANDLE)_get_osfhandle(_fileno(file)), HANDLE_FLAG_INHERIT, 0);
    return file;
}

int xsgCreateUniqueFile(char* pattern) {
    size_t length = strlen(pattern);
    if (length < 6) return -1;
    unsigned seed = (unsigned)GetCurrentProcessId() * 2654435761u ^ (unsigned)GetTickCount();
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (unsigned attempt = 0; attempt < 100; attempt++) {
        unsigned value = seed + attempt * 7919u;
        for (size_t i = length - 6; i < length; i++) {
            pattern[i] = letters[value % 36];
            value /= 36;
        }
        int fd = _open(pattern, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

void xsgIgnoreHangUp() {}

bool xsgJoinWithin(pthread_t thread, int seconds) {
    HANDLE handle = (HANDLE)pthread_gethandle(thread);
    if (handle != nullptr && WaitForSingleObject(handle, (DWORD)seconds * 1000) != WAIT_OBJECT_0) return false;
    return pthread_join(thread, nullptr) == 0;
}

void xsgGetRegValue(char** home) {
    TLG1_BLOCK("xsgGetRegValue");
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
        return;
    char value[260];
    DWORD size = sizeof value;
    DWORD type = 0;
    LONG rc = RegQueryValueExA(key, "QUILLAN_HOME", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    // The value taken as it stands (an expandable one is not expanded); one
    // stored without its terminator must still leave room for it.
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0 ||
        (value[size - 1] != '\0' && size >= sizeof value)) {
        TLG1_ALWAYS("QUILLAN_HOME was not found in the registry.\n");
        return;
    }
    value[size - (value[size - 1] == '\0' ? 1 : 0)] = '\0';
    TLG1_ALWAYS("Size of QUILLAN_HOME is %d, value is <%s>\n", (int)size, value);
    char* copy = xsgStrdup(value);
    if (copy != nullptr) *home = copy;
}

std::string xsgProductHome() {
    TLG1_BLOCK("xsgProductHome");
    const char* value = UTL1_GetEnv("QUILLAN_HOME", "");
    TLG1_ALWAYS("QUILLAN_HOME value from UTL1_GetEnvironment call is  <%s>\n", value);
    if (*value != '\0') return value;
    char* home = nullptr;
    xsgGetRegValue(&home);
    TLG1_ALWAYS("QUILLAN_HOME value from RegQueryValueEx() is  <%s>\n", home == nullptr ? "" : home);
    return home == nullptr ? "" : home;
}

std::string xsgWindowsSrvrmgrCommand(const SvrmonConfig& c, const char* query, bool masked) {
    bool passwordOnInput = xsgPasswordOnInput(c.version);
    for (const std::string& value :
         {c.installRoot, c.enterprise, c.gateway, c.adminId, c.serverName, std::string(query)}) {
        if (!fitsInQuotes(value)) return "";
    }
    if (!passwordOnInput && !masked && !fitsInQuotes(c.password)) return "";
    std::string bin = c.installRoot + "\\bin";
    // From 6.3 on srvrmgr reads the password from its standard input: no
    // command line, which any user can list, holds it.
    std::string password =
        passwordOnInput ? "" : " /p " + quoted(masked ? std::string(XSG_PASSWORD_PLACEHOLDER) : c.password);
    std::string whole = "cd /d " + quoted(bin) + " && " + quoted(bin + "\\srvrmgr") + (siebelNumVer != 6 ? " /q" : "") +
                        " /e " + quoted(c.enterprise) + " /g " + quoted(c.gateway) + " /u " + quoted(c.adminId) +
                        password + " /s " + quoted(c.serverName) + " /c " + quoted(query) + " 2>&1";
    char buffer[XSG_BUFFER_SIZE] = "";
    if (xsgAppendAll(buffer, whole.c_str()) != 0) return "";
    return whole;
}

void xsgPrepareCommands(const SvrmonConfig& config) {
    TLG1_BLOCK("xsgPrepareCommands");
    std::string base = xsgWindowsSrvrmgrCommand(config, "", true);
    TLG1_ALWAYS("baseCmd is:  %s (%d chars)\n", xsgMaskPassword(base.c_str()).c_str(), (int)base.size());
}

std::string xsgQueryCommand(const SvrmonConfig& config, const char* query, bool masked) {
    return xsgWindowsSrvrmgrCommand(config, query, masked);
}

bool xsgServerLogPath(const SvrmonConfig& c, char* buffer) {
    const char* parts[] = {c.installRoot.c_str(), "/log/", c.enterprise.c_str(), ".", c.serverName.c_str(), ".log"};
    buffer[0] = '\0';
    for (const char* part : parts) {
        if (xsgAppendAll(buffer, part) != 0) return false;
    }
    return true;
}
