// ArchivedLog Delete on UNIX: the log archive of a server and the removal of
// what the operand names in it.
//
// The Siebel owner owns the archive and every directory down to it, and may
// replace any of them by a link at any moment. So the archive is reached
// from the install root one directory at a time without following a link,
// and everything below it is listed and removed relative to an open
// directory (openat, unlinkat): a link is removed as a link, a linked
// archive is refused, and a directory swapped for a link half-way is never
// entered.
#include "cmdexec/ArchiveDeletion.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/SystemCalls.h"
#include "process/OwnFile.h"

namespace cmdexec {

namespace {

// Archived logs lie a level or two deep; a tree deeper than this is not
// removed (and the action says so) rather than holding a descriptor per level.
const int kMaxDepth = 64;

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

// A name that fnmatch reads as a pattern.
bool isPattern(const std::string& operand) { return operand.find_first_of("*?[") != std::string::npos; }

[[noreturn]] void cannotDelete() {
    mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE")});
    finish(ERROR_UNABLE_TO_DELETE);
}

// A directory below the one open at parent, not followed when a link.
int openDirectoryAt(int parent, const std::string& name) {
    return openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

// The archive, open: the install root as configured (reached as OwnFile
// reads: a link on its way is followed only when root's, this program's
// user's or its directory's owner's), then each directory below it without
// following a link. -1 with errno set (ELOOP or ENOTDIR for a link on the
// way).
int openArchive() {
    std::string below = std::string("enterprises/") + enterprise.value_or("") + "/" + server.value_or("") +
                        "/logarchive";
    int fd = OwnFile::open(var("XSG_SIEBEL_INSTALL_ROOT"), O_RDONLY | O_DIRECTORY, 0);
    size_t at = 0;
    while (fd >= 0 && at < below.size()) {
        size_t slash = below.find('/', at);
        if (slash == std::string::npos) slash = below.size();
        std::string name = below.substr(at, slash - at);
        at = slash + 1;
        if (name.empty() || name == ".") continue;
        int next = name == ".." ? -1 : openDirectoryAt(fd, name);
        int error = name == ".." ? EINVAL : errno;
        close(fd);
        fd = next;
        errno = error;
    }
    return fd;
}

// The names in the directory open at fd, but . and ..; false when it
// cannot be read. fd stays open.
bool namesIn(int fd, std::vector<std::string>* names) {
    int own = dup(fd);
    DIR* dir = own < 0 ? nullptr : fdopendir(own);
    if (dir == nullptr) {
        if (own >= 0) close(own);
        return false;
    }
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names->push_back(entry->d_name);
    }
    bool read = errno == 0;
    closedir(dir);
    return read;
}

// Removes name in the directory open at parent, and everything below it
// when it is a directory; a link is removed itself. True when it is gone.
bool removeAt(int parent, const std::string& name, int depth) {
    struct stat entry;
    if (fstatat(parent, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (S_ISDIR(entry.st_mode)) {
        if (depth >= kMaxDepth) return false;
        int fd = openDirectoryAt(parent, name);
        if (fd >= 0) {
            std::vector<std::string> names;
            bool emptied = namesIn(fd, &names);
            for (const std::string& inner : names) emptied = removeAt(fd, inner, depth + 1) && emptied;
            close(fd);
            if (!emptied) return false;
            return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
        }
        // Swapped for a link (or a file) since: removed as what it is now.
        if (errno != ELOOP && errno != ENOTDIR) return errno == ENOENT;
    }
    return unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT;
}

}  // namespace

void setArchiveLocation() {
    setvar("XSG_ARCHIVELOG", {env("XSG_SIEBEL_INSTALL_ROOT"), "/enterprises/", enterprise, "/", server, "/logarchive"});
}

void deleteDirs(const std::string& operand) {
    const std::string archive = var("XSG_ARCHIVELOG");
    bool pattern = isPattern(operand);
    if (!dirExists(pattern ? archive : var("XSG_ARCHIVE_TO_DELETE"))) {
        mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
    }
    dprintf("Archive directory %s exists.", {var("XSG_ARCHIVE_TO_DELETE")});

    int archiveFd = openArchive();
    if (archiveFd < 0) {
        dprintf("The log archive %s cannot be opened as a directory without following a link: %s",
                {archive, strerror(errno)});
        cannotDelete();
    }
    // Only entries that the archive itself lists are removed, by their name
    // or as a shell would match the pattern (a leading '.' only explicitly).
    std::vector<std::string> names;
    if (!namesIn(archiveFd, &names)) cannotDelete();
    std::vector<std::string> doomed;
    for (const std::string& name : names) {
        if (name == operand || (pattern && fnmatch(operand.c_str(), name.c_str(), FNM_PERIOD) == 0))
            doomed.push_back(name);
    }
    // "*" of an empty archive leaves nothing to do; any other pattern that
    // matches nothing names no archived log.
    if (doomed.empty() && operand != "*") {
        close(archiveFd);
        mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
    }
    for (const std::string& name : doomed) {
        dprintf("Removing %s", {archive + "/" + name});
        if (!removeAt(archiveFd, name, 0)) {
            dprintf("Could not remove %s", {archive + "/" + name});
            close(archiveFd);
            cannotDelete();
        }
    }
    close(archiveFd);
}

}  // namespace cmdexec
