// SystemCalls on UNIX: see SystemCalls.h.
#include "cmdexec/SystemCalls.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>


#include "cmdexec/Output.h"
#include "process/OwnFile.h"
#include "process/PathWalk.h"
#include "process/Subprocess.h"
#include "siebel/ProgramOwner.h"
#include "siebel/Settings.h"

namespace cmdexec {

const char SWITCH_PREFIX = '-';

namespace {

// Output a command's children may still write after it ended is read up to
// this much more; the rest is theirs.
const size_t kMaxDrainAfterExit = 1024 * 1024;

// The user who controls the name: the owner of what is there (a link's own
// owner, as ownerLookup takes it), or, when that is root or this
// program's user, the owner of the directory that holds it. kNoOwner when
// the name cannot be reached: the open then says why.
OwnFile::Owner controllingUser(const std::string& path) {
    PathWalk walk(PathWalk::Rule::Read);
    struct stat there;
    if (!walk.toParent(path, nullptr) ||
        fstatat(walk.directory(), walk.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return OwnFile::kNoOwner;
    if (!PathWalk::trustedOwner(there.st_uid, PathWalk::kNoOwner)) return there.st_uid;
    if (!PathWalk::trustedOwner(walk.status().st_uid, PathWalk::kNoOwner)) return walk.status().st_uid;
    return OwnFile::kNoOwner;
}

}  // namespace

FILE* openOwnersFile(const std::string& path, std::string* reason) {
    return OwnFile::readControlledBy(path, controllingUser(path), reason);
}

bool controlledByOthers(const std::string& path) {
    if (OwnFile::inSharedDirectory(path)) return true;
    PathWalk walk(PathWalk::Rule::Write);
    if (walk.toParent(path, nullptr)) return false;
    // Refused on the way: a directory or link of another user's, or a
    // directory others may write.
    return errno == EPERM || errno == ELOOP;
}

std::vector<std::string> childEnvironment() {
    std::optional<std::string> path = env("PATH");
    std::vector<std::string> entries = Subprocess::rootEnvironment(stringEmpty(path) ? std::string() : *path);
    for (std::string& entry : Subprocess::localeAndZone()) entries.push_back(std::move(entry));
    return entries;
}

void setEnvironment(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

std::string timeText(time_t when) {
    char text[64] = "";
    ctime_r(&when, text);
    return text;
}

void copyOutputUntilExit(Subprocess& child, const std::function<void(const char*, size_t)>& write) {
    int fd = child.outputDescriptor();
    pid_t pid = child.pid();
    char chunk[4096];
    bool ended = false;
    size_t afterExit = 0;
    for (;;) {
        if (!ended) {
            siginfo_t info;
            memset(&info, 0, sizeof info);
            // WNOWAIT: only a look; Subprocess reaps it.
            if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
                ended = true;
                fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            } else {
                struct pollfd ready = {fd, POLLIN, 0};
                if (poll(&ready, 1, 100) <= 0) continue;
            }
        }
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, nothing more for now after the exit, or an error
        write(chunk, (size_t)n);
        if (ended && (afterExit += (size_t)n) >= kMaxDrainAfterExit) break;
    }
}

long readAt(int fd, char* buffer, size_t size, long long offset) {
    for (;;) {
        ssize_t n = pread(fd, buffer, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        return (long)n;
    }
}

std::optional<std::string> productHome() {
    std::optional<std::string> home = env(siebel::HOME_UNIX);
    dprintf("QUILLANHOME value is  <%s>", {home});
    return home;
}

std::string systemTempDirectory() {
    std::optional<std::string> tmp = env("TMPDIR");
    return stringEmpty(tmp) ? std::string("/tmp") : *tmp;
}

int dirExists(const std::string& path) {
    dprintf("Directory %s exists?\n", {path});
    int answer = 0;
    size_t star = path.rfind('*');
    if (star != std::string::npos) {
        // Listed in-process: the path is never handed to a shell, nor is a
        // link another user put on its way followed.
        std::string dir = path.substr(0, star);
        if (dir.empty()) dir = ".";
        int fd = OwnFile::open(dir, O_RDONLY | O_DIRECTORY, 0);
        DIR* listing = fd >= 0 ? fdopendir(fd) : nullptr;
        if (listing == nullptr && fd >= 0) close(fd);
        int found = 0;
        errno = 0;
        while (struct dirent* entry = listing != nullptr ? readdir(listing) : nullptr) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            dprintf("Found archive directory %s", {std::string(entry->d_name)});
            ++found;
        }
        answer = (listing != nullptr && errno == 0 && found > 0) ? 1 : 0;
        if (listing != nullptr) closedir(listing);
    } else {
        struct stat st {};
        answer = (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 1 : 0;
    }
    dprintf(answer ? "Directory %s exists" : "Directory %s does NOT exist", {path});
    return answer;
}

void traceEnv(FILE*) {}

std::string userIdOf(const std::string& user) {
    if (struct passwd* entry = getpwnam(user.c_str())) return std::to_string(entry->pw_uid);
    return "";
}

namespace {

// The uid of a user name; OwnFile::kNoOwner when empty or unknown.
OwnFile::Owner uidOf(const std::string& user) {
    struct passwd* entry = user.empty() ? nullptr : getpwnam(user.c_str());
    return entry != nullptr ? entry->pw_uid : OwnFile::kNoOwner;
}

}  // namespace

Leftover removeOwnersLeftover(const std::string& path, const std::string& owner,
                              const std::function<void()>& removing, std::string* reason) {
    OwnFile::Owner ownerUid = uidOf(owner);
    // A way the rule refuses is no way to the file: not told (the refusal
    // would name what lies beyond the owner's link).
    PathWalk walk(PathWalk::Rule::Trusted, ownerUid);
    if (!walk.toParent(path, nullptr)) return Leftover::None;
    struct stat there;
    if (fstatat(walk.directory(), walk.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return Leftover::None;
    bool owners = ownerUid != OwnFile::kNoOwner && there.st_uid == ownerUid;
    bool roots = PathWalk::trustedOwner(there.st_uid, PathWalk::kNoOwner) && !walk.throughAlsoTrusted();
    if (!owners && !roots) return Leftover::None;
    if (!S_ISREG(there.st_mode)) {
        *reason = S_ISLNK(there.st_mode) ? "is a link" : "is not a regular file";
        return Leftover::Refused;
    }
    removing();
    if (unlinkat(walk.directory(), walk.name().c_str(), 0) != 0 && errno != ENOENT) return Leftover::NotRemoved;
    return Leftover::Removed;
}

namespace {

// Reads the real uid from /proc/<pid>/status (proc: that directory, open).
bool realUid(int proc, uid_t* uid) {
    int fd = openat(proc, "status", O_RDONLY | O_CLOEXEC);
    FILE* status = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (status == nullptr) {
        if (fd >= 0) close(fd);
        return false;
    }
    char line[256];
    bool found = false;
    while (!found && fgets(line, sizeof line, status) != nullptr) {
        unsigned long value = 0;
        if (sscanf(line, "Uid: %lu", &value) == 1) {
            *uid = (uid_t)value;
            found = true;
        }
    }
    fclose(status);
    return found;
}

// Whether the process whose /proc directory is open at proc runs program
// as processesRunning says; its program's path in *path.
bool runsProgram(int proc, const std::string& program, OwnFile::Owner owner, std::string* path) {
    uid_t uid = 0;
    if (!realUid(proc, &uid) || (uid != 0 && uid != owner)) return false;
    // The file the process runs, whatever became of its name; the name the
    // kernel keeps for it is then judged by the owner rule and must lead to
    // that very file.
    int exe = openat(proc, "exe", O_PATH | O_CLOEXEC);
    struct stat running;
    bool open = exe >= 0 && fstat(exe, &running) == 0;
    if (exe >= 0) close(exe);
    char text[PATH_MAX];
    ssize_t length = open ? readlinkat(proc, "exe", text, sizeof text) : -1;
    if (length <= 0 || (size_t)length == sizeof text || text[0] != '/') return false;
    *path = std::string(text, (size_t)length);
    if (path->substr(path->rfind('/') + 1) != program) return false;
    PathWalk walk(PathWalk::Rule::Trusted, owner);
    struct stat there;
    if (!walk.toParent(*path, nullptr) ||
        fstatat(walk.directory(), walk.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISREG(there.st_mode) && there.st_dev == running.st_dev && there.st_ino == running.st_ino &&
           PathWalk::trustedOwner(there.st_uid, owner) && !PathWalk::writableByOthers(there);
}

}  // namespace

std::string processesRunning(const std::string& program, const std::string& owner) {
    OwnFile::Owner ownerUid = uidOf(owner);
    std::string found;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return found;
    while (struct dirent* entry = readdir(processes)) {
        const char* name = entry->d_name;
        if (*name == '\0' || strspn(name, "0123456789") != strlen(name)) continue;
        // The process's own directory: what is read next is that process's
        // even if its pid is taken anew meanwhile.
        int proc = openat(dirfd(processes), name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (proc < 0) continue;
        std::string path;
        if (runsProgram(proc, program, ownerUid, &path)) found += std::string(name) + " " + path + "\n";
        close(proc);
    }
    closedir(processes);
    return found;
}

bool mayRunAs(const std::string& user, const std::string& program, const std::string& root, std::string* reason) {
    // su would read "-l" as its option and run root's shell.
    if (user.empty() || user[0] == '-') {
        *reason = user.empty() ? "no user name was found" : "a user name cannot begin with -";
        return false;
    }
    struct passwd* entry = getpwnam(user.c_str());
    if (entry == nullptr) {
        *reason = "no user of that name is known";
        return false;
    }
    std::vector<std::string> files = {program};
    // The sourcing prefix falls back to siebenv.sh when the C-shell script
    // cannot be sourced.
    if (entry->pw_shell != nullptr && strstr(entry->pw_shell, "csh") != nullptr) files.push_back(root + "/siebenv.csh");
    files.push_back(root + "/siebenv.sh");
    return siebel::safeToRunAs(entry->pw_uid, files, reason);
}

namespace {

// The file program's links lead to, when each is root's or this program's
// user's and every directory on the way passes the owner rule: its path in
// *target. False with why in *reason.
bool trustedLinkTarget(const std::string& program, std::string* target, std::string* reason) {
    PathWalk walk(PathWalk::Rule::Trusted);
    if (!walk.toParent(program, reason)) return false;
    for (;;) {
        std::string shown = walk.shown(walk.name());
        struct stat there;
        if (fstatat(walk.directory(), walk.name().c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) {
            *reason = shown + ": " + strerror(errno);
            return false;
        }
        if (!S_ISLNK(there.st_mode)) {
            *target = shown;
            return true;
        }
        if (!PathWalk::trustedOwner(there.st_uid, PathWalk::kNoOwner)) {
            *reason = shown + " is a link owned by " + PathWalk::userShown(there.st_uid);
            return false;
        }
        char text[PATH_MAX];
        ssize_t length = readlinkat(walk.directory(), walk.name().c_str(), text, sizeof text);
        if (length < 0 || (size_t)length == sizeof text) {
            *reason = shown + ": " + strerror(length < 0 ? errno : ENAMETOOLONG);
            return false;
        }
        if (!walk.follow(std::string(text, (size_t)length), reason)) return false;
    }
}

}  // namespace

bool mayRunHere(const std::string& program, std::string* reason) {
    std::string target;
    return trustedLinkTarget(program, &target, reason) && siebel::safeToRunAs(geteuid(), {target}, reason);
}

}  // namespace cmdexec
