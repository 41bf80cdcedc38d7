// OwnFile: see OwnFile.h.
#include "process/OwnFile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

namespace {

void say(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

int fail(std::string* reason, int error, const std::string& text) {
    say(reason, text);
    errno = error;
    return -1;
}

#ifdef _WIN32

int writeFlags(int flags) { return flags | O_BINARY | O_NOINHERIT; }

#else

bool trustedOwner(OwnFile::Owner owner, OwnFile::Owner alsoTrusted) {
    return owner == 0 || owner == geteuid() || (alsoTrusted != OwnFile::kNoOwner && owner == alsoTrusted);
}

// Whether anyone but the trusted owners may write: others, or a group
// other than root's (a umask of 002 leaves root's files writable by the
// group root, which only root is in).
bool writableByOthers(const struct stat& status) {
    return (status.st_mode & S_IWOTH) != 0 || ((status.st_mode & S_IWGRP) != 0 && status.st_gid != 0);
}

// Closes fd and fails with EPERM or ELOOP and the reason.
int refuse(int fd, std::string* reason, int error, const std::string& text) {
    if (fd >= 0) close(fd);
    return fail(reason, error, text);
}

// Regular files are what the programs write; a character device of root's
// (/dev/null) cannot be another user's trap. Anything else is refused.
bool writable(const struct stat& file) {
    return S_ISREG(file.st_mode) || (S_ISCHR(file.st_mode) && file.st_uid == 0);
}

// Without O_NONBLOCK again once the open no longer waits.
int blocking(int fd) {
    int status = fcntl(fd, F_GETFL);
    if (status >= 0) fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    return fd;
}

// The directory that holds path, with every link on the way resolved.
std::string parentOf(const std::string& path, std::string* reason) {
    std::string::size_type slash = path.find_last_of('/');
    std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) == nullptr) {
        say(reason, directory + ": " + strerror(errno));
        return std::string();
    }
    return resolved;
}

// Every directory from directory up to / passes the rule.
bool trustedDirectories(std::string directory, std::string* reason, OwnFile::Owner alsoTrusted) {
    for (;;) {
        struct stat status;
        if (lstat(directory.c_str(), &status) != 0) {
            say(reason, directory + ": " + strerror(errno));
            return false;
        }
        if (!trustedOwner(status.st_uid, alsoTrusted)) {
            say(reason, directory + " is owned by uid " + std::to_string(status.st_uid));
            return false;
        }
        if (writableByOthers(status) && (status.st_mode & S_ISVTX) == 0) {
            say(reason, directory + " is writable by others");
            return false;
        }
        if (directory == "/") return true;
        std::string::size_type slash = directory.find_last_of('/');
        directory = slash == 0 ? "/" : directory.substr(0, slash);
    }
}

bool trustedFile(const std::string& path, const struct stat& file, std::string* reason, OwnFile::Owner alsoTrusted) {
    if (S_ISLNK(file.st_mode)) {
        say(reason, path + " is a link");
        return false;
    }
    if (!trustedOwner(file.st_uid, alsoTrusted)) {
        say(reason, path + " is owned by uid " + std::to_string(file.st_uid));
        return false;
    }
    if (writableByOthers(file)) {
        say(reason, path + " is writable by others");
        return false;
    }
    return true;
}

#endif

}  // namespace

#ifdef _WIN32

int OwnFile::open(const std::string& path, int flags, int mode, std::string* reason) {
    int fd = ::open(path.c_str(), writeFlags(flags), mode);
    if (fd < 0) say(reason, strerror(errno));
    return fd;
}

bool OwnFile::trusted(const std::string&, std::string*, Owner) { return true; }

bool OwnFile::trustedDirectory(const std::string&, std::string*, Owner) { return true; }

int OwnFile::openTrusted(const std::string& path, std::string* reason, Owner) {
    int fd = ::open(path.c_str(), O_RDONLY | O_BINARY | O_NOINHERIT);
    if (fd < 0) say(reason, strerror(errno));
    return fd;
}

#else

int OwnFile::open(const std::string& path, int flags, int mode, std::string* reason) {
    int base = flags | O_CLOEXEC | O_NONBLOCK;
    int fd = ::open(path.c_str(), base | O_NOFOLLOW, mode);
    if (fd < 0 && errno != ELOOP) return fail(reason, errno, strerror(errno));
    if (fd >= 0) {
        struct stat file;
        if (fstat(fd, &file) != 0 || !writable(file)) return refuse(fd, reason, EPERM, "is not a regular file");
        return blocking(fd);
    }

    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return refuse(-1, reason, ELOOP, "is a link");
    // Neither created nor emptied through the link before its file is known.
    fd = ::open(path.c_str(), base & ~(O_CREAT | O_EXCL | O_TRUNC));
    if (fd < 0) return errno == ENOENT ? refuse(-1, reason, ELOOP, "is a link") : fail(reason, errno, strerror(errno));
    struct stat file;
    struct stat again;
    if (fstat(fd, &file) != 0 || lstat(path.c_str(), &again) != 0) return refuse(fd, reason, ELOOP, "is a link");
    // The same link as looked at first, and one of the owners above.
    bool sameLink = S_ISLNK(again.st_mode) && again.st_ino == link.st_ino && again.st_dev == link.st_dev &&
                    again.st_uid == link.st_uid;
    if (!sameLink || !(trustedOwner(link.st_uid, kNoOwner) || link.st_uid == file.st_uid))
        return refuse(fd, reason, ELOOP, "is a link");
    if (!writable(file)) return refuse(fd, reason, EPERM, "is not a regular file");
    if ((flags & O_TRUNC) != 0 && S_ISREG(file.st_mode) && ftruncate(fd, 0) != 0) {
        int error = errno;
        close(fd);
        return fail(reason, error, strerror(error));
    }
    return blocking(fd);
}

bool OwnFile::trusted(const std::string& path, std::string* reason, OwnFile::Owner alsoTrusted) {
    struct stat file;
    if (lstat(path.c_str(), &file) != 0) {
        say(reason, path + ": " + strerror(errno));
        return false;
    }
    if (!trustedFile(path, file, reason, alsoTrusted)) return false;
    std::string directory = parentOf(path, reason);
    return !directory.empty() && trustedDirectories(directory, reason, alsoTrusted);
}

bool OwnFile::trustedDirectory(const std::string& directory, std::string* reason, OwnFile::Owner alsoTrusted) {
    char resolved[PATH_MAX];
    if (realpath(directory.c_str(), resolved) == nullptr) {
        say(reason, directory + ": " + strerror(errno));
        return false;
    }
    return trustedDirectories(resolved, reason, alsoTrusted);
}

int OwnFile::openTrusted(const std::string& path, std::string* reason, OwnFile::Owner alsoTrusted) {
    std::string directory = parentOf(path, reason);
    if (directory.empty()) return -1;
    if (!trustedDirectories(directory, reason, alsoTrusted)) {
        errno = EPERM;
        return -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        return fail(reason, error, error == ELOOP ? path + " is a link" : path + ": " + strerror(error));
    }
    struct stat file;
    if (fstat(fd, &file) != 0) return refuse(fd, reason, errno, path + ": " + strerror(errno));
    if (!S_ISREG(file.st_mode)) return refuse(fd, reason, EPERM, path + " is not a regular file");
    std::string why;
    if (!trustedFile(path, file, &why, alsoTrusted)) return refuse(fd, reason, EPERM, why);
    return blocking(fd);
}

#endif

int OwnFile::createNew(const std::string& prefix, int mode, std::string* path, std::string* reason) {
    try {
        std::random_device random;
        for (int attempt = 0; attempt < 100; attempt++) {
            char suffix[16];
            snprintf(suffix, sizeof suffix, "%08x%04x", (unsigned)random(), (unsigned)random() & 0xffffu);
            *path = prefix + suffix;
            int fd = open(*path, O_RDWR | O_CREAT | O_EXCL, mode, reason);
            if (fd >= 0 || errno != EEXIST) return fd;
        }
    } catch (const std::exception& error) {
        return fail(reason, EIO, std::string("no random source: ") + error.what());
    }
    return fail(reason, EEXIST, strerror(EEXIST));
}

FILE* OwnFile::openStream(const std::string& path, const char* how, int mode, std::string* reason) {
    std::string kind(how);
    bool plus = kind.find('+') != std::string::npos;
    int flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT;
    flags |= kind[0] == 'a' ? O_APPEND : O_TRUNC;
    int fd = open(path, flags, mode, reason);
    if (fd < 0) return nullptr;
#ifdef _WIN32
    std::string streamMode = kind + "b";
#else
    const std::string& streamMode = kind;
#endif
    FILE* stream = fdopen(fd, streamMode.c_str());
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        fail(reason, error, strerror(error));
    }
    return stream;
}
