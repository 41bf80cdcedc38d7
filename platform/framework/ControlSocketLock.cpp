// ControlSocketLock: see ControlSocketLock.h.
#include "platform/framework/ControlSocketLock.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "platform/framework/ControlChannel.h"
#include "platform/framework/ymf.h"
#include "platform/framework/ymfmain.h"
#include "process/OwnFile.h"

namespace {

// The effective user of process pid, or -1 when it cannot be told.
long userOf(long pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        long real = -1, effective = -1;
        if (sscanf(line.c_str(), "Uid: %ld %ld", &real, &effective) == 2) return effective;
    }
    struct stat process;
    return stat(("/proc/" + std::to_string(pid)).c_str(), &process) == 0 ? (long)process.st_uid : -1;
}

std::string userName(long uid) {
    if (uid < 0) return "unknown";
    struct passwd entry;
    struct passwd* found = nullptr;
    char work[4096];
    if (getpwuid_r((uid_t)uid, &entry, work, sizeof work, &found) == 0 && found != nullptr)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

// Who holds a lock on the file of fd that keeps ours out.
std::string holderOf(int fd) {
    struct flock probe = {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    // A pid of 0: the holder is outside this process's pid namespace.
    if (fcntl(fd, F_GETLK, &probe) != 0 || probe.l_type == F_UNLCK || probe.l_pid <= 0) return "another process";
    return "pid " + std::to_string((long)probe.l_pid) + ", user " + userName(userOf((long)probe.l_pid));
}

}  // namespace

ControlSocketLock::Result ControlSocketLock::Take(const std::string& socketPath, std::string* reason) {
    TLG1_ENTER("ControlSocketLock::Take");
    std::string note;
    if (ControlListener::Prepare(socketPath, !ymf::ControlSocketChosen(), reason, &note) != 0) return kUnusable;
    if (!note.empty()) TLG1_ALWAYS("%s", note.c_str());

    std::string lockPath = socketPath + ".lock";
    std::string why;
    int fd = OwnFile::open(lockPath, O_RDWR | O_CREAT, 0600, &why);
    if (fd < 0) {
        *reason = "cannot open " + lockPath + ": " + why;
        return kUnusable;
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0) return kTaken;  // the descriptor stays open: the lock goes with the process
    int error = errno;
    Result result = kUnusable;
    if (error == EACCES || error == EAGAIN) {
        *reason = lockPath + " is held by " + holderOf(fd);
        result = kHeld;
    } else {
        *reason = "cannot lock " + lockPath + ": " + strerror(error);
    }
    close(fd);
    return result;
}
