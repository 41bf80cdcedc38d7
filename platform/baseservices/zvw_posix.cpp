// The operating system's part of the base services on UNIX: see zvw_internal.h.
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/baseservices/zvw_internal.h"

namespace zvw {
namespace os {

std::string userName() {
    struct passwd pw, *found = nullptr;
    char work[1024];
    // A user without an entry gives a return of 0 with found still null, hence both tests. pw_name
    // points into work, so it is copied into the returned string before work goes.
    if (getpwuid_r(geteuid(), &pw, work, sizeof work, &found) == 0 && found != nullptr) return found->pw_name;
    return std::to_string((unsigned)geteuid());
}

std::string hostName() {
    char host[256] = "";
    // The zeroed last byte is never offered to gethostname, so a cut-off name still ends.
    if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') return "localhost";
    return host;
}

std::string programName(const std::string& path) {
    size_t slash = path.rfind('/');
    // "/usr/bin/tool" gives "tool"; a path ending in a slash gives an empty name.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

long threadId() { return (long)syscall(SYS_gettid); }

std::string executableName() {
    char comm[64] = "";
    if (FILE* f = fopen("/proc/self/comm", "re")) {
        // strcspn gives the text's length when no line end was read, so the write stays inside
        // comm.
        if (fgets(comm, sizeof comm, f) != nullptr) comm[strcspn(comm, "\n")] = '\0';
        fclose(f);
    }
    return comm;
}

bool setVariable(const char* name, const char* value) { return setenv(name, value, 1) == 0; }

void unsetVariable(const char* name) { unsetenv(name); }

}  // namespace os
}  // namespace zvw
