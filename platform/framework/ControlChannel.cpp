// The control channel on UNIX: a Unix-domain socket. See ControlChannel.h.
#include "platform/framework/ControlChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>

#include "process/Mutex.h"
#include "process/OwnFile.h"
#include "process/PathWalk.h"

namespace {

int fail(std::string* error, const std::string& text) {
    *error = text;
    return -1;
}

class SocketConnection : public ControlConnection {
public:
    explicit SocketConnection(int fd) : fd_(fd) {}
    ~SocketConnection() override { close(fd_); }

    int Read(char* buffer, size_t size, long timeoutMs) override {
        for (;;) {
            struct pollfd readable = {fd_, POLLIN, 0};
            int ready = poll(&readable, 1, timeoutMs < 0 ? -1 : (int)timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0) return kFailed;
            if (ready == 0) return kTimedOut;
            ssize_t n = recv(fd_, buffer, size, 0);
            if (n < 0 && errno == EINTR) continue;
            return n < 0 ? kFailed : (int)n;
        }
    }

    bool SendAll(const std::string& text, long sendTimeoutMs) override {
        if (sendTimeoutMs != sendTimeoutMs_) {
            struct timeval limit = {sendTimeoutMs / 1000, (sendTimeoutMs % 1000) * 1000};
            setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            sendTimeoutMs_ = sendTimeoutMs;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += (size_t)n;
        }
        return true;
    }

    size_t SendReady(const char* data, size_t size) override {
        size_t done = 0;
        while (done < size) {
            ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += (size_t)n;
        }
        return done;
    }

    bool WaitWritable(long timeoutMs) override {
        for (;;) {
            struct pollfd writable = {fd_, POLLOUT, 0};
            int ready = poll(&writable, 1, (int)timeoutMs);
            if (ready < 0 && errno == EINTR) continue;
            return ready > 0 && (writable.revents & POLLOUT) != 0;
        }
    }

    void FinishSending() override { shutdown(fd_, SHUT_WR); }

    bool PeerGone() override {
        struct pollfd peer = {fd_, 0, 0};
        return poll(&peer, 1, 0) > 0 && (peer.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
    }

    void StopReading() override { shutdown(fd_, SHUT_RD); }

private:
    int fd_;
    long sendTimeoutMs_ = 0;
};

// The self-pipe that wakes Accept.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

void drain(int fd) {
    char bytes[64];
    while (read(fd, bytes, sizeof bytes) > 0) {
    }
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Makes the socket's directory (0700) when missing; with check, refuses one
// that is not ours and narrows one that is open to others.
int prepareDirectory(const std::string& dir, bool check, std::string* error, std::string* note) {
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return fail(error, dir + ": " + strerror(errno));
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(error, "cannot make " + dir + ": " + strerror(errno));
        if (lstat(dir.c_str(), &st) != 0) return fail(error, dir + ": " + strerror(errno));
        if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && chmod(dir.c_str(), 0700) != 0)
            return fail(error, "cannot set the mode of " + dir + ": " + strerror(errno));
        check = true;
    }
    if (!check) return 0;
    if (!S_ISDIR(st.st_mode)) return fail(error, dir + " is not a directory");
    if (st.st_uid != geteuid()) return fail(error, dir + " belongs to another user (" + PathWalk::userShown(st.st_uid) + ")");
    if ((st.st_mode & 077) != 0) {
        if (chmod(dir.c_str(), 0700) != 0) return fail(error, "cannot narrow the mode of " + dir + ": " + strerror(errno));
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        *note = "mode of " + dir + " narrowed from " + mode + " to 0700";
    }
    return 0;
}

// Whether dir may hold the socket and its lock: it passes the owner rule
// itself, links resolved (a shared directory such as /tmp does not, sticky
// or not: another user could take the names first). When not, why in *error.
bool trustedDirectory(const std::string& dir, std::string* error) {
    char resolved[PATH_MAX];
    if (realpath(dir.c_str(), resolved) == nullptr) return fail(error, dir + ": " + strerror(errno)) == 0;
    std::string why;
    if (OwnFile::trusted(resolved, &why)) return true;
    return fail(error, why + ": the control socket needs a directory that only root or this user can write") == 0;
}

// Removes a socket file that nobody serves any more; refuses to touch one
// that is being served or a file that is not a socket.
int removeStaleSocket(const std::string& path, const struct sockaddr_un& address, std::string* error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : fail(error, path + ": " + strerror(errno));
    if (!S_ISSOCK(st.st_mode)) return fail(error, path + " exists and is not a socket");
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return fail(error, std::string("socket: ") + strerror(errno));
    int rc = connect(probe, (const struct sockaddr*)&address, sizeof address);
    close(probe);
    if (rc == 0) return fail(error, "another process serves " + path);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return fail(error, "cannot remove the stale " + path + ": " + strerror(errno));
    return 0;
}

bool addressOf(const std::string& path, struct sockaddr_un* address, std::string* error) {
    memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.empty()) return fail(error, "empty socket path") == 0;
    if (path.size() >= sizeof address->sun_path)
        return fail(error, "socket path longer than " + std::to_string(sizeof address->sun_path - 1) + " bytes") == 0;
    memcpy(address->sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether the server at the other end runs as root or as this program's
// user. In a shared directory another user may serve the path first: such a
// server would read the commands and could answer them with forged replies,
// so nothing is sent to it. When not, why in *error.
bool trustedServer(int fd, std::string* error) {
    struct ucred peer;
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        *error = std::string("cannot read the server's credentials: ") + strerror(errno);
        return false;
    }
    if (peer.uid == 0 || peer.uid == geteuid()) return true;
    *error = "the server runs as uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) +
             "), neither root nor this user: refused";
    return false;
}

}  // namespace

struct ControlListener::State {
    int fd = -1;
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    // Kept open so that, when the process has no descriptor left, closing it
    // makes room to accept one connection and tell its client why it cannot
    // be served: otherwise the client would wait in the queue for nothing.
    // Threads accepting at once each take it whole.
    std::atomic<int> reserve{-1};
};

namespace {

int openReserve() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Takes a reserve again when there is none (another thread may be quicker).
void takeReserve(ControlListener::State* state) {
    if (state->reserve.load() >= 0) return;
    int fd = openReserve();
    int none = -1;
    if (fd >= 0 && !state->reserve.compare_exchange_strong(none, fd)) close(fd);
}

// Out of descriptors: the reserve's place takes the next connection, which
// is answered and closed; false when there is no reserve to give up.
bool refuseWithReserve(ControlListener::State* state) {
    int reserve = state->reserve.exchange(-1);
    if (reserve < 0) return false;
    close(reserve);
    int fd = accept4(state->fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
        // A short line into an empty socket: it does not wait.
        static const char kRefusal[] = "END ERROR too many open files\n";
        ssize_t sent = send(fd, kRefusal, sizeof kRefusal - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
        close(fd);
    }
    takeReserve(state);
    return true;
}

}  // namespace

ControlListener::ControlListener() : state_(new State) {}

ControlListener::~ControlListener() { Close(); }

int ControlListener::Prepare(const std::string& path, bool checkDirectory, std::string* error, std::string* note) {
    struct sockaddr_un address;
    if (!addressOf(path, &address, error)) return -1;
    std::string dir = directoryOf(path);
    if (prepareDirectory(dir, checkDirectory, error, note) != 0) return -1;
    return trustedDirectory(dir, error) ? 0 : -1;
}

int ControlListener::Open(const std::string& path, bool checkDirectory, std::string* error) {
    struct sockaddr_un address;
    std::string note;
    if (Prepare(path, checkDirectory, error, &note) != 0 || !addressOf(path, &address, error)) return -1;
    if (removeStaleSocket(path, address, error) != 0) return -1;

    // Not blocking: of the threads that wait for a connection, another may take it first.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(error, std::string("socket: ") + strerror(errno));
    // The file is born 0600; ymfmain binds before it starts any thread of its own.
    mode_t saved = umask(0177);
    int rc = bind(fd, (const struct sockaddr*)&address, sizeof address);
    int bindErrno = errno;
    umask(saved);
    if (rc != 0) {
        close(fd);
        return fail(error, "bind " + path + ": " + strerror(bindErrno));
    }
    struct stat st;
    if (chmod(path.c_str(), 0600) != 0 || lstat(path.c_str(), &st) != 0 || listen(fd, 64) != 0) {
        std::string why = strerror(errno);
        close(fd);
        unlink(path.c_str());
        return fail(error, path + ": " + why);
    }
    state_->fd = fd;
    takeReserve(state_.get());
    state_->path = path;
    state_->device = st.st_dev;
    state_->inode = st.st_ino;
    // A narrowed directory is worth a line, not a failure.
    *error = note;
    return 0;
}

namespace {

// Where a thread waits for a connection on the listening socket fd or the
// wake-up. Several threads may wait on the same socket: each waits in an
// epoll set of its own that holds the socket as exclusive, so that a
// connection wakes one of them where a poll would wake them all; the
// wake-up, shared, wakes them all. Without a descriptor for the set, it
// polls. The set is kept until the connection is accepted: out of
// descriptors, its place must not become the connection's.
class ConnectionWait {
public:
    ConnectionWait(int fd, int wake) : fd_(fd), wake_(wake), set_(epoll_create1(EPOLL_CLOEXEC)) {
        struct epoll_event socketEvent = {};
        socketEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
        socketEvent.data.fd = fd;
        struct epoll_event wakeEvent = {};
        wakeEvent.events = EPOLLIN;
        wakeEvent.data.fd = wake;
        if (set_ >= 0 && (epoll_ctl(set_, EPOLL_CTL_ADD, fd, &socketEvent) != 0 ||
                          (wake >= 0 && epoll_ctl(set_, EPOLL_CTL_ADD, wake, &wakeEvent) != 0))) {
            close(set_);
            set_ = -1;
        }
    }
    ~ConnectionWait() {
        if (set_ >= 0) close(set_);
    }
    ConnectionWait(const ConnectionWait&) = delete;
    ConnectionWait& operator=(const ConnectionWait&) = delete;

    // True when a connection is there; false at the wake-up or when the
    // wait failed (*error set then).
    bool Wait(std::string* error) {
        for (;;) {
            struct epoll_event ready[2];
            struct pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
            int n = set_ >= 0 ? epoll_wait(set_, ready, 2, -1) : poll(fds, 2, -1);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                *error = std::string("waiting for a connection failed: ") + strerror(errno);
                return false;
            }
            bool woken = false, connection = false;
            for (int i = 0; set_ >= 0 && i < n; i++) {
                woken = woken || ready[i].data.fd == wake_;
                connection = connection || ready[i].data.fd == fd_;
            }
            if (set_ < 0 && n > 0) {
                woken = fds[1].revents != 0;
                connection = (fds[0].revents & POLLIN) != 0;
            }
            if (woken) return false;
            if (connection) return true;
        }
    }

private:
    int fd_;
    int wake_;
    int set_;
};

}  // namespace

std::unique_ptr<ControlConnection> ControlListener::Accept(bool* refused, std::string* error) {
    *refused = false;
    error->clear();
    int wake = wakeRead.load();
    if (state_->fd < 0) return nullptr;
    ConnectionWait waiting(state_->fd, wake);
    for (;;) {
        if (!waiting.Wait(error)) return nullptr;
        // A reserve given up earlier (another thread took its place then) is
        // taken again as soon as a descriptor is free.
        takeReserve(state_.get());
        int fd = accept4(state_->fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN: another thread took the connection.
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED) continue;
            if ((errno == EMFILE || errno == ENFILE) && refuseWithReserve(state_.get())) {
                *error = "out of descriptors: a connection was refused (too many open files)";
                return nullptr;
            }
            // Out of descriptors: give sessions a moment to end, but wake for shutdown.
            *error = std::string("accept failed: ") + strerror(errno);
            struct pollfd pause = {wake, POLLIN, 0};
            poll(&pause, 1, 100);
            return nullptr;
        }
        std::unique_ptr<ControlConnection> connection(new SocketConnection(fd));
        // Admitted when the peer runs as the agent's effective user or as root.
        struct ucred peer;
        socklen_t length = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
            *refused = true;
            *error = std::string("cannot read the peer's credentials: ") + strerror(errno);
        } else if (peer.uid != geteuid() && peer.uid != 0) {
            *refused = true;
            *error = "uid " + std::to_string(peer.uid) + " (pid " + std::to_string(peer.pid) + ")";
        }
        return connection;
    }
}

void ControlListener::Close() {
    int reserve = state_->reserve.exchange(-1);
    if (reserve >= 0) close(reserve);
    if (state_->fd < 0) return;
    close(state_->fd);
    state_->fd = -1;
    struct stat st;
    if (lstat(state_->path.c_str(), &st) == 0 && st.st_dev == state_->device && st.st_ino == state_->inode)
        unlink(state_->path.c_str());
}

void ControlListener::Wake() {
    int fd = wakeWrite.load();
    if (fd >= 0) {
        char byte = 1;
        ssize_t written = write(fd, &byte, 1);  // a full pipe already holds a wake-up
        (void)written;
    }
}

bool ControlListener::ClearWake() {
    // Serialises the making of the wake-up; the descriptors are atomics.
    static Mutex mutex;
    MutexLock hold(&mutex);
    if (wakeRead.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeWrite.store(fds[1]);
        wakeRead.store(fds[0]);
    }
    drain(wakeRead.load());
    return true;
}

std::string ControlListener::DefaultPath(const std::string& instanceFileName) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) strcpy(cwd, ".");
    std::string dir = cwd;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return (dir == "/" ? "" : dir) + "/.ymf/" + instanceFileName + ".sock";
}

std::unique_ptr<ControlConnection> ControlConnect(const std::string& path, double waitSeconds, std::string* error) {
    struct sockaddr_un address;
    if (!addressOf(path, &address, error)) return nullptr;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(waitSeconds);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            *error = strerror(errno);
            return nullptr;
        }
        if (connect(fd, (const struct sockaddr*)&address, sizeof address) == 0) {
            std::unique_ptr<ControlConnection> connection(new SocketConnection(fd));
            if (!trustedServer(fd, error)) return nullptr;
            return connection;
        }
        int why = errno;
        close(fd);
        bool retry = why == ENOENT || why == ECONNREFUSED || why == EAGAIN;
        if (!retry || std::chrono::steady_clock::now() >= deadline) {
            *error = strerror(why);
            return nullptr;
        }
        struct timespec pause = {0, 100 * 1000000L};
        nanosleep(&pause, nullptr);
    }
}
