// zvw::openOwnFile: see zvw_file.h.
#include "platform/baseservices/zvw_file.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zvw {

#ifdef _WIN32

int openOwnFile(const std::string& path, int flags, int mode, bool* refusedLink) {
    if (refusedLink != nullptr) *refusedLink = false;
    return open(path.c_str(), flags | ZVW_O_PRIVATE, mode);
}

#else

namespace {

int refuse(int fd, bool* refusedLink) {
    if (fd >= 0) close(fd);
    if (refusedLink != nullptr) *refusedLink = true;
    errno = ELOOP;
    return -1;
}

// Without O_NONBLOCK again, once the open no longer waits (a fifo with no
// reader would have held it for good).
int blocking(int fd) {
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

}  // namespace

int openOwnFile(const std::string& path, int flags, int mode, bool* refusedLink) {
    if (refusedLink != nullptr) *refusedLink = false;
    int base = flags | ZVW_O_PRIVATE | O_NONBLOCK;
    int fd = open(path.c_str(), base | O_NOFOLLOW, mode);
    if (fd >= 0) return blocking(fd);
    if (errno != ELOOP) return -1;

    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return refuse(-1, refusedLink);
    // Neither created nor emptied through the link before its file is known.
    fd = open(path.c_str(), base & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0) return errno == ENOENT ? refuse(-1, refusedLink) : -1;
    struct stat file;
    struct stat again;
    bool trusted = link.st_uid == geteuid() || link.st_uid == 0;
    if (fstat(fd, &file) != 0 || lstat(path.c_str(), &again) != 0) return refuse(fd, refusedLink);
    // The same link as looked at first, and one of the owners above.
    bool sameLink = S_ISLNK(again.st_mode) && again.st_ino == link.st_ino && again.st_dev == link.st_dev &&
                    again.st_uid == link.st_uid;
    if (!sameLink || !(trusted || link.st_uid == file.st_uid)) return refuse(fd, refusedLink);
    if ((flags & O_TRUNC) != 0 && S_ISREG(file.st_mode) && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return blocking(fd);
}

#endif

}  // namespace zvw
