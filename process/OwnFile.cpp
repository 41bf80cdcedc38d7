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
#include <vector>

#ifndef _WIN32
#include "process/PathWalk.h"
#endif

namespace {

void say(std::string* reason, const std::string& text) {
    if (reason != nullptr) *reason = text;
}

int fail(std::string* reason, int error, const std::string& text) {
    say(reason, text);
    errno = error;
    return -1;
}

// Twelve hex digits no one can guess ahead.
std::string randomSuffix(std::random_device& random) {
    char suffix[16];
    snprintf(suffix, sizeof suffix, "%08x%04x", (unsigned)random(), (unsigned)random() & 0xffffu);
    return suffix;
}

#ifdef _WIN32

int writeFlags(int flags) { return flags | O_BINARY | O_NOINHERIT; }

#else

const uid_t kNobodyElse = OwnFile::kNoOwner;
static_assert(OwnFile::kNoOwner == PathWalk::kNoOwner, "PathWalk takes OwnFile's owners as they are");

bool trustedOwner(uid_t owner) { return PathWalk::trustedOwner(owner, kNobodyElse); }

// Closes fd and fails with the error and the reason.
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

// What is at name in directory, looked at without opening it: an O_PATH
// descriptor (which runs no device's open, waits on no FIFO and follows no
// link) and its status; -1 with errno set.
int look(int directory, const char* name, struct stat* status) {
    int at = openat(directory, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (at >= 0 && fstat(at, status) != 0) {
        int error = errno;
        close(at);
        errno = error;
        return -1;
    }
    return at;
}

// OwnFile::reopen, closing at.
int reopenLooked(int at, const struct stat& looked, int directory, const char* name, int flags) {
    int fd = OwnFile::reopen(at, looked, flags, directory, name);
    int error = errno;
    close(at);
    errno = error;
    return fd;
}

// A directory another user owns or may write: a name in it may be theirs.
bool sharedDirectory(const struct stat& directory) {
    return !trustedOwner(directory.st_uid) || PathWalk::writableByOthers(directory);
}

// Whether a file in a shared directory is not the program's to write into:
// another user's (one they may have made first to read and change what the
// program writes), or one with more than one link (they may have linked a
// file of root's there, where the host lets them).
bool squatted(const struct stat& directory, const struct stat& file) {
    return sharedDirectory(directory) && (!trustedOwner(file.st_uid) || file.st_nlink > 1);
}

std::string squatReason(const struct stat& file) {
    if (trustedOwner(file.st_uid) && file.st_nlink > 1)
        return "has " + std::to_string((unsigned long)file.st_nlink) + " links, in a directory others can write";
    return "belongs to " + PathWalk::userShown(file.st_uid) + ", in a directory others can write";
}

// Opens a new file of a random name in directory, made only new (O_EXCL):
// nothing another user put there first is ever opened.
int createIn(int directory, const std::string& prefix, int flags, int mode, std::string* name) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; attempt++) {
        *name = prefix + randomSuffix(random);
        int fd = openat(directory, name->c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// What another user put first at the name the walk reached (a file, a hard
// link, a link, a FIFO): one written anew or appended to (a log) gets a new
// file of the program's own in its place, renamed over theirs at once, so
// nothing of theirs is written into and the log goes on; anything else (a
// lock), or where the program may not rename over theirs, is refused with
// why.
int replace(const PathWalk& walk, int flags, int mode, const std::string& why, std::string* reason) {
    if ((flags & (O_TRUNC | O_APPEND)) == 0) return fail(reason, EPERM, why);
    std::string name;
    int fd = -1;
    try {
        fd = createIn(walk.directory(), "." + walk.name().substr(0, 64) + ".", flags & ~(O_TRUNC | O_CREAT | O_EXCL),
                      mode, &name);
    } catch (const std::exception&) {
        fd = -1;
    }
    if (fd < 0) return fail(reason, EPERM, why);
    if (renameat(walk.directory(), name.c_str(), walk.directory(), walk.name().c_str()) != 0) {
        unlinkat(walk.directory(), name.c_str(), 0);
        return refuse(fd, reason, EPERM, why);
    }
    return fd;
}

// Opens the name the walk reached as OwnFile::open says. What is there is
// looked at before it is opened (a device's open may act: a watchdog arms,
// a tape rewinds), a link followed (through the walk) only to a file that
// exists and whose owner passes with the link's, and only what passes is
// opened; nothing is emptied before.
int openReached(PathWalk& walk, int flags, int mode, std::string* reason) {
    bool writing = (flags & O_ACCMODE) != O_RDONLY;
    bool exclusive = (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0;
    int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    std::vector<uid_t> links;  // the owners of the links followed to the file
    for (int attempt = 0; attempt < 100; attempt++) {
        int directory = walk.directory();
        const char* name = walk.name().c_str();
        bool create = (flags & O_CREAT) != 0 && links.empty();
        if (exclusive) {
            int fd = openat(directory, name, base | O_CREAT | O_EXCL, mode);
            if (fd < 0) return fail(reason, errno, strerror(errno));
            return blocking(fd);  // new, and the program's
        }
        struct stat file;
        int at = look(directory, name, &file);
        if (at < 0) {
            int error = errno;
            if (error == ENOENT && create) {
                int fd = openat(directory, name, base | O_CREAT | O_EXCL, mode);
                if (fd >= 0) return blocking(fd);  // new, and the program's
                if (errno == EEXIST) continue;     // made meanwhile: look at it
                error = errno;
            }
            if (error == ENOENT && !links.empty()) return fail(reason, ELOOP, "is a link");  // to no file
            return fail(reason, error, strerror(error));
        }
        if (S_ISLNK(file.st_mode)) {
            // Another user's link at a log's name in a shared directory is
            // not followed: it is replaced as their file would be.
            if (writing && (flags & (O_TRUNC | O_APPEND)) != 0 && sharedDirectory(walk.status()) &&
                !trustedOwner(file.st_uid)) {
                close(at);
                return replace(walk, flags, mode, "is a link of " + PathWalk::userShown(file.st_uid), reason);
            }
            std::string text;
            bool read = PathWalk::readLink(at, &text);
            close(at);
            if (!read) return fail(reason, errno, strerror(errno));
            links.push_back(file.st_uid);
            if (!walk.follow(text, reason)) {
                if (errno == ENOENT) return fail(reason, ELOOP, "is a link");
                return -1;
            }
            continue;
        }
        for (uid_t owner : links)
            if (!trustedOwner(owner) && owner != file.st_uid) return refuse(at, reason, ELOOP, "is a link");
        // A directory is what a read with O_DIRECTORY asks for; a write
        // fails there as the open would.
        bool listing = !writing && (flags & O_DIRECTORY) != 0 && S_ISDIR(file.st_mode);
        if (writing && S_ISDIR(file.st_mode)) return refuse(at, reason, EISDIR, strerror(EISDIR));
        if (!writable(file) && !listing) {
            close(at);
            if (writing && sharedDirectory(walk.status()) && !trustedOwner(file.st_uid))
                return replace(walk, flags, mode, "is not a regular file", reason);  // their FIFO
            return fail(reason, EPERM, "is not a regular file");
        }
        if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(file.st_mode)) return refuse(at, reason, ENOTDIR, strerror(ENOTDIR));
        if (writing && S_ISREG(file.st_mode) && squatted(walk.status(), file)) {
            if (!links.empty()) return refuse(at, reason, EPERM, "leads to a file that " + squatReason(file));
            close(at);
            return replace(walk, flags, mode, squatReason(file), reason);
        }
        int fd = reopenLooked(at, file, directory, name, base);
        if (fd < 0 && errno == EAGAIN) continue;
        if (fd < 0) return fail(reason, errno, strerror(errno));
        if ((flags & O_TRUNC) != 0 && S_ISREG(file.st_mode) && ftruncate(fd, 0) != 0)
            return refuse(fd, reason, errno, strerror(errno));
        return blocking(fd);
    }
    return fail(reason, ELOOP, strerror(ELOOP));
}

// fd: the file, open (O_PATH will do), to name an ACL that lets others write.
bool trustedFile(const std::string& path, int fd, const struct stat& file, std::string* reason,
                 OwnFile::Owner alsoTrusted) {
    if (S_ISLNK(file.st_mode)) {
        say(reason, path + " is a link");
        return false;
    }
    if (!PathWalk::trustedOwner(file.st_uid, alsoTrusted)) {
        say(reason, path + " is owned by " + PathWalk::userShown(file.st_uid));
        return false;
    }
    if (PathWalk::writableByOthers(file)) {
        say(reason, path + " is " + PathWalk::writableWhy(file, fd));
        return false;
    }
    return true;
}


// Opens for reading the file at the name the walk reached, once it is
// looked at and passes the owner rule: a regular file, never a device or a
// FIFO opened first. throughLinks: a link there, and each one it leads to,
// is followed when it passes the rule too (root's or alsoTrusted's, and
// the directories the walk then passes through), else it is refused. path:
// the file as reasons name it; with throughLinks, a file reached as the walk
// shows it (the whole path).
int openTrustedAt(PathWalk& walk, const std::string& path, bool throughLinks, std::string* reason,
                  OwnFile::Owner alsoTrusted) {
    std::string shown = path;
    for (;;) {
        struct stat file;
        int at = look(walk.directory(), walk.name().c_str(), &file);
        if (at < 0) return fail(reason, errno, shown + ": " + strerror(errno));
        if (!S_ISLNK(file.st_mode)) {
            // At the end of a chain, the file as the walk reached it.
            if (throughLinks) shown = walk.shown(walk.name());
            if (!S_ISREG(file.st_mode)) return refuse(at, reason, EPERM, shown + " is not a regular file");
            std::string why;
            if (!trustedFile(shown, at, file, &why, alsoTrusted)) return refuse(at, reason, EPERM, why);
            int fd = reopenLooked(at, file, walk.directory(), walk.name().c_str(), O_RDONLY);
            if (fd < 0) return fail(reason, errno, shown + ": " + strerror(errno));
            return blocking(fd);
        }
        if (!throughLinks) return refuse(at, reason, ELOOP, shown + " is a link");
        if (!PathWalk::trustedOwner(file.st_uid, alsoTrusted))
            return refuse(at, reason, EPERM, shown + " is a link owned by " + PathWalk::userShown(file.st_uid));
        std::string text;
        bool read = PathWalk::readLink(at, &text);
        close(at);
        if (!read) return fail(reason, errno, shown + ": " + strerror(errno));
        if (!walk.follow(text, reason)) return -1;  // with the rule's reason, or the name and the system's
        shown = walk.shown(walk.name());
    }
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

int OwnFile::openControlledBy(const std::string& path, Owner owner, std::string* reason) {
    int fd = openTrusted(path, reason, owner);
    struct stat file;
    if (fd >= 0 && (fstat(fd, &file) != 0 || (file.st_mode & S_IFMT) != S_IFREG)) {
        close(fd);
        return fail(reason, EPERM, "is not a regular file");
    }
    return fd;
}

bool OwnFile::inSharedDirectory(const std::string&) { return false; }

#else

int OwnFile::open(const std::string& path, int flags, int mode, std::string* reason) {
    bool writing = (flags & O_ACCMODE) != O_RDONLY || (flags & O_CREAT) != 0;
    PathWalk walk(writing ? PathWalk::Rule::Write : PathWalk::Rule::Read);
    if (!walk.toParent(path, reason)) return -1;
    return openReached(walk, flags, mode, reason);
}

bool OwnFile::trusted(const std::string& path, std::string* reason, OwnFile::Owner alsoTrusted) {
    PathWalk walk(PathWalk::Rule::Trusted, alsoTrusted);
    if (!walk.toParent(path, reason)) return false;
    int fd = openat(walk.directory(), walk.name().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat file;
    if (fd < 0 || fstat(fd, &file) != 0) {
        say(reason, path + ": " + strerror(errno));
        if (fd >= 0) close(fd);
        return false;
    }
    bool passes = trustedFile(path, fd, file, reason, alsoTrusted);
    close(fd);
    return passes;
}

bool OwnFile::trustedDirectory(const std::string& directory, std::string* reason, OwnFile::Owner alsoTrusted) {
    PathWalk walk(PathWalk::Rule::Trusted, alsoTrusted);
    return walk.toParent(directory.empty() ? directory : directory + "/", reason);
}

int OwnFile::openTrusted(const std::string& path, std::string* reason, OwnFile::Owner alsoTrusted) {
    PathWalk walk(PathWalk::Rule::Trusted, alsoTrusted);
    if (!walk.toParent(path, reason)) return -1;
    return openTrustedAt(walk, path, false, reason, alsoTrusted);
}

int OwnFile::openTrustedThroughLinks(const std::string& path, std::string* reason, int* directory,
                                     std::string* name) {
    PathWalk walk(PathWalk::Rule::Trusted);
    if (!walk.toParent(path, reason)) return -1;
    int fd = openTrustedAt(walk, path, true, reason, kNoOwner);
    if (fd < 0 || directory == nullptr) return fd;
    *directory = fcntl(walk.directory(), F_DUPFD_CLOEXEC, 3);
    if (*directory < 0) return refuse(fd, reason, errno, path + ": " + strerror(errno));
    if (name != nullptr) *name = walk.name();
    return fd;
}

int OwnFile::openControlledBy(const std::string& path, Owner owner, std::string* reason) {
    PathWalk walk(PathWalk::Rule::Trusted, owner);
    if (!walk.toParent(path, reason)) {
        int error = errno;
        return fail(reason, error, error == EPERM && reason != nullptr ? *reason : strerror(error));
    }
    bool ownersLink = false;  // the last link followed to the file was owner's
    struct stat file;
    int at = -1;
    // What is at the name is looked at before anything is opened: an
    // owner's link to a device never opens it.
    for (int attempt = 0;; attempt++) {
        if (attempt == 100) return fail(reason, ELOOP, strerror(ELOOP));
        at = look(walk.directory(), walk.name().c_str(), &file);
        if (at < 0) return fail(reason, errno, strerror(errno));
        if (!S_ISLNK(file.st_mode)) break;
        if (!PathWalk::trustedOwner(file.st_uid, owner)) return refuse(at, reason, ELOOP, "is a link");
        ownersLink = !trustedOwner(file.st_uid);
        std::string text;
        bool read = PathWalk::readLink(at, &text);
        close(at);
        if (!read) return fail(reason, errno, strerror(errno));
        if (!walk.follow(text, reason)) {
            int failed = errno;
            return fail(reason, failed, failed == EPERM && reason != nullptr ? *reason : strerror(failed));
        }
    }
    if (!S_ISREG(file.st_mode)) return refuse(at, reason, EPERM, "is not a regular file");
    if (file.st_nlink > 1)
        return refuse(at, reason, EPERM, "has " + std::to_string((unsigned long)file.st_nlink) + " links");
    bool owners = file.st_uid == owner;
    if (!owners && (ownersLink || walk.throughAlsoTrusted() || !trustedOwner(file.st_uid))) {
        if (ownersLink) return refuse(at, reason, ELOOP, "is a link");
        return refuse(at, reason, EPERM, "belongs to " + PathWalk::userShown(file.st_uid));
    }
    int fd = reopenLooked(at, file, walk.directory(), walk.name().c_str(), O_RDONLY);
    if (fd < 0) return fail(reason, errno, strerror(errno));
    return blocking(fd);
}

int OwnFile::reopen(int looked, const struct stat& status, int flags, int directory, const std::string& name) {
    flags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_NONBLOCK | O_CLOEXEC;
    int fd = ::open(("/proc/self/fd/" + std::to_string(looked)).c_str(), flags);
    if (fd < 0 && errno == ENOENT) fd = openat(directory, name.c_str(), flags | O_NOFOLLOW);  // no /proc
    struct stat opened;
    if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)) {
        close(fd);
        errno = EAGAIN;  // replaced meanwhile
        return -1;
    }
    return fd;
}

bool OwnFile::inSharedDirectory(const std::string& path) {
    PathWalk walk(PathWalk::Rule::Read);
    return walk.toParent(path, nullptr) && sharedDirectory(walk.status());
}

#endif

int OwnFile::createNew(const std::string& prefix, int mode, std::string* path, std::string* reason) {
    try {
        std::random_device random;
        for (int attempt = 0; attempt < 100; attempt++) {
            *path = prefix + randomSuffix(random);
            int fd = open(*path, O_RDWR | O_CREAT | O_EXCL, mode, reason);
            if (fd >= 0 || errno != EEXIST) return fd;
        }
    } catch (const std::exception& error) {
        return fail(reason, EIO, std::string("no random source: ") + error.what());
    }
    return fail(reason, EEXIST, strerror(EEXIST));
}

FILE* OwnFile::readControlledBy(const std::string& path, Owner owner, std::string* reason) {
    int fd = openControlledBy(path, owner, reason);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, "r");
    if (stream == nullptr) {
        int error = errno;
        close(fd);
        fail(reason, error, strerror(error));
    }
    return stream;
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
