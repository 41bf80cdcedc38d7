// The operating system's part of the base services on Windows: see zvw_internal.h.
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw_internal.h"

namespace zvw {
namespace os {

std::string userName() {
    char name[256];
    DWORD size = sizeof name;
    if (GetUserNameA(name, &size) && name[0] != '\0') return name;
    return "unknown";
}

std::string hostName() {
    char name[256];
    DWORD size = sizeof name;
    if (GetComputerNameExA(ComputerNameDnsHostname, name, &size) && name[0] != '\0') return name;
    return "localhost";
}

std::string programName(const std::string& path) {
    size_t slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
    return name;
}

long threadId() { return (long)GetCurrentThreadId(); }

std::string executableName() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    if (n == 0 || n >= sizeof path) return "";
    return programName(path);
}

// _putenv_s changes the C library's copy and the process environment that
// CreateProcess hands to children; an empty value removes the variable, so
// an empty value cannot be set on Windows.
bool setVariable(const char* name, const char* value) { return _putenv_s(name, value) == 0; }

void unsetVariable(const char* name) { _putenv_s(name, ""); }

}  // namespace os
}  // namespace zvw
