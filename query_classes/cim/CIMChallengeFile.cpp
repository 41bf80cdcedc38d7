// The local-authentication challenge file on UNIX: see
// CIMChallengeFile.h.
#include "query_classes/cim/CIMChallengeFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "process/OwnFile.h"
#include "query_classes/cim/CIMTrace.h"

bool CIMChallengeFile::read(const char* path, long serverUser, std::string* content) {
    TLG1_ENTER("CIMQueryClass::readChallengeFile");
    // Whoever holds the CIM port names the file, and its content goes back
    // to them: only a file they could read themselves. So the file is the
    // server's user's, never root's or another user's (a server that is
    // root may also hand the agent's user a file of its own, as the
    // server's local authentication does); never reached through a link;
    // never more than a challenge holds.
    // It is looked at before it is opened (a device's open may act) and
    // opened only once it passes, from what was looked at.
    const std::string shownPath = cimtrace::shown(path);
    int fd = open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        TLG1_TRACE(TLG1_ERROR, "Failed to open file %s\n", shownPath.c_str());
        if (error == ELOOP) {
            TLG1_TRACE(TLG1_ERROR, "Local authentication file %s refused: a symbolic link\n", shownPath.c_str());
        } else {
            TLG1_TRACE(TLG1_ERROR, "Local authentication file %s: %s\n", shownPath.c_str(), strerror(error));
        }
        return false;
    }
    struct stat info;
    std::string refusal;
    bool looked = fstat(fd, &info) == 0;
    if (looked && S_ISLNK(info.st_mode)) {
        refusal = "a symbolic link";
    } else if (!looked || !S_ISREG(info.st_mode)) {
        refusal = "not a regular file";
    } else if (serverUser < 0) {
        refusal = "the server's user is not known";
    } else if ((long)info.st_uid != serverUser && !(serverUser == 0 && info.st_uid == geteuid())) {
        refusal = std::string(info.st_uid == 0 ? "owned by root" : "owned by user " + std::to_string(info.st_uid)) +
                  ", not by the server's user " + std::to_string(serverUser);
    } else if (info.st_size > kMaxSize) {
        refusal = "too large";
    }
    if (!refusal.empty()) {
        TLG1_TRACE(TLG1_ERROR, "Local authentication file %s refused: %s\n", shownPath.c_str(), refusal.c_str());
        close(fd);
        return false;
    }
    int at = fd;
    fd = OwnFile::reopen(at, info, O_RDONLY, AT_FDCWD, path);
    int error = errno;
    close(at);
    if (fd < 0) {
        TLG1_TRACE(TLG1_ERROR, "Local authentication file %s: %s\n", shownPath.c_str(), strerror(error));
        return false;
    }
    content->clear();
    char chunk[1024];
    for (;;) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        content->append(chunk, (size_t)n);
        if (content->size() > (size_t)kMaxSize) {
            TLG1_TRACE(TLG1_ERROR, "Local authentication file %s refused: too large\n", shownPath.c_str());
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}

