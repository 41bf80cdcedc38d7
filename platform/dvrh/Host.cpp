// Host's POSIX body: see Host.h. The Windows body is win/Host.cpp.
#include "platform/dvrh/Host.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <deque>

#include "process/OwnFile.h"
#include "process/ShellText.h"

namespace dvrh {

namespace {

// The kernel's bound on the links of one path.
const int kMaxLinks = 40;

std::vector<std::string> pathParts(const std::string& path) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) parts.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return parts;
}

FileId idOf(const struct stat& st) {
    FileId id;
    id.volume = (uint64_t)st.st_dev;
    id.low = (uint64_t)st.st_ino;
    return id;
}

}  // namespace

PathKind lookAt(const std::string& path, FileId* id, std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return PathKind::Missing;
        *error = strerror(errno);
        return PathKind::Failed;
    }
    if (!S_ISREG(st.st_mode)) return PathKind::NotRegular;
    *id = idOf(st);
    return PathKind::Regular;
}

bool hasWildcard(const std::string& pattern) { return pattern.find_first_of("*?[") != std::string::npos; }

std::vector<std::string> findFiles(const std::string& pattern) {
    std::vector<std::string> paths;
    glob_t found;
    if (glob(pattern.c_str(), 0, nullptr, &found) == 0) {
        for (size_t i = 0; i < found.gl_pathc; i++) paths.push_back(found.gl_pathv[i]);
    }
    globfree(&found);
    return paths;
}

std::unique_ptr<LogFile> LogFile::open(const std::string& path, std::string* error) {
    // Non-blocking, so that a path swapped for a FIFO since it was looked at
    // cannot hang the poll.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        *error = strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        *error = strerror(errno);
        close(fd);
        return nullptr;
    }
    std::unique_ptr<LogFile> file(new LogFile());
    file->handle_ = fd;
    file->id_ = idOf(st);
    file->owner_ = st.st_uid;
    return file;
}

LogFile::~LogFile() {
    if (handle_ >= 0) close((int)handle_);
}

bool LogFile::size(int64_t* size) const {
    struct stat st;
    if (fstat((int)handle_, &st) != 0) return false;
    *size = st.st_size;
    return true;
}

LogFile::Presence LogFile::presence() const {
    struct stat st;
    return fstat((int)handle_, &st) == 0 && st.st_nlink == 0 ? Presence::Deleted : Presence::Named;
}

long long LogFile::readAt(int64_t offset, char* buffer, size_t length, std::string* error) const {
    for (;;) {
        ssize_t n = pread((int)handle_, buffer, length, (off_t)offset);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        *error = strerror(errno);
        return -1;
    }
}

// The way is walked again by hand, link by link, after the open; a link
// changed in between makes the way end elsewhere and the file refused.
std::string LogFile::linkRefusal(const std::string& path) const {
    std::string walked;  // the way so far, without links
    if (path.empty() || path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr)
            return std::string("the working directory is unknown: ") + strerror(errno);
        walked = cwd;
    }
    std::deque<std::string> ahead;
    for (const std::string& part : pathParts(path)) ahead.push_back(part);
    int links = 0;
    while (!ahead.empty()) {
        std::string part = ahead.front();
        ahead.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            size_t slash = walked.rfind('/');
            walked.erase(slash == std::string::npos ? 0 : slash);
            continue;
        }
        std::string next = walked + "/" + part;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) return next + ": " + strerror(errno);
        if (!S_ISLNK(st.st_mode)) {
            walked = next;
            continue;
        }
        if (++links > kMaxLinks) return "too many symbolic links";
        if (st.st_uid != owner_ && st.st_uid != geteuid()) {
            return "the symbolic link " + next + " belongs to user " + std::to_string(st.st_uid) +
                   ", and the file it leads to to user " + std::to_string(owner_);
        }
        char target[4096];
        ssize_t n = readlink(next.c_str(), target, sizeof target);
        if (n < 0 || (size_t)n >= sizeof target) return next + ": the link cannot be read";
        std::string to(target, (size_t)n);
        if (!to.empty() && to[0] == '/') walked.clear();
        std::vector<std::string> parts = pathParts(to);
        ahead.insert(ahead.begin(), parts.begin(), parts.end());
    }
    struct stat end;
    if (lstat(walked.empty() ? "/" : walked.c_str(), &end) != 0 || idOf(end) != id_)
        return "it changed while it was opened";
    return "";
}

long long monotonicNs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
}

long long currentThreadId() { return (long long)syscall(SYS_gettid); }

void nameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

void appendTraceLine(const std::string& path, const std::string& line) {
    // One write per message, to a file opened for it: rare enough, and the
    // file may be moved away by its owner at any time. Opened as every trace
    // file is (OwnFile): another user's link, FIFO or file there is never
    // written into nor waited on. A refusal is said once, on standard error,
    // where the messages then go.
    static std::atomic<bool> refusalSaid{false};
    int fd = STDERR_FILENO;
    if (!path.empty()) {
        std::string reason;
        fd = OwnFile::open(path, O_WRONLY | O_APPEND | O_CREAT, 0640, &reason);
        if (fd < 0 && !refusalSaid.exchange(true)) {
            std::string said = "dvrh610: trace: " + ShellText::printable(path, 1024) + " " +
                               ShellText::printable(reason, 1024) + ": not written\n";
            ssize_t written = write(STDERR_FILENO, said.data(), said.size());
            (void)written;
        }
        if (fd < 0) fd = STDERR_FILENO;
    }
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;  // nowhere left to report a failed trace
    if (fd != STDERR_FILENO) close(fd);
}

static_assert(sizeof(sigset_t) <= SignalsBlocked::kSavedMaskBytes && alignof(sigset_t) <= 8, "the mask fits");

SignalsBlocked::SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, reinterpret_cast<sigset_t*>(previous_));
}

SignalsBlocked::~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(previous_), nullptr); }

}  // namespace dvrh
