#include "platform/framework/ControlServer.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"

// Bookkeeping shared with the session threads; a thread keeps it alive even
// when it outlives the server.
struct ControlSessions {
    std::mutex mutex;
    std::condition_variable ended;
    int active = 0;
    std::set<int> fds;
};

namespace {

const size_t kMaxLine = 8192;
const int kSessionEndWaitMs = 5000;
// A connection that sends no complete command for this long is closed
// (YMF_CONTROL_IDLE_SECONDS changes it).
const long kDefaultIdleSeconds = 30;
// A reply the client does not read within this long ends its session.
const int kSendTimeoutSeconds = 10;

long idleLimitMs() {
    const char* text = UTL1_GetEnv("YMF_CONTROL_IDLE_SECONDS", "");
    char* end = nullptr;
    long seconds = strtol(text, &end, 10);
    if (text[0] == '\0' || end == nullptr || *end != '\0' || seconds < 1) seconds = kDefaultIdleSeconds;
    if (seconds > 86400) seconds = 86400;
    return seconds * 1000;
}

// False when the text could not be sent whole (the client is gone, or
// does not read within the send limit).
bool sendAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += (size_t)n;
    }
    return true;
}

// Runs one line; false when the session must end.
bool serveLine(ymf::Session* session, std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string reply;
    bool shutdown = ymf::RunCommand(session, line, &reply);
    bool sent = sendAll(session->fd, reply);
    if (shutdown) EGN_Shutdown(1);
    return sent && !ymf::ShutdownRequested();
}

void serveSession(ymf::Session* session) {
    int fd = session->fd;
    std::string buffer;
    char chunk[4096];
    const long idleMs = idleLimitMs();
    auto lastCommand = std::chrono::steady_clock::now();
    for (;;) {
        // Idle connections must not hold the agent's sessions: the clock
        // runs from the connection or its last complete command.
        long waited = (long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                   lastCommand).count();
        struct pollfd readable = {fd, POLLIN, 0};
        int ready = waited < idleMs ? poll(&readable, 1, (int)(idleMs - waited)) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) {
            sendAll(fd, "END ERROR no command within " + std::to_string(idleMs / 1000) + " seconds; closing\n");
            return;
        }
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A last command without its newline still gets its answer.
            if (n == 0 && !buffer.empty() && buffer.size() <= kMaxLine) serveLine(session, buffer);
            return;
        }
        buffer.append(chunk, (size_t)n);
        size_t newline;
        while ((newline = buffer.find('\n')) != std::string::npos) {
            std::string line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            if (line.size() > kMaxLine) {
                sendAll(fd, "END ERROR command line too long\n");
                return;
            }
            if (!serveLine(session, line)) return;
            lastCommand = std::chrono::steady_clock::now();
        }
        if (buffer.size() > kMaxLine) {
            sendAll(fd, "END ERROR command line too long\n");
            return;
        }
    }
}

struct SessionStart {
    int fd;
    std::shared_ptr<ControlSessions> sessions;
};

void* sessionThread(void* argument) {
    SessionStart* start = static_cast<SessionStart*>(argument);
    ymf::Session session;
    session.fd = start->fd;
    serveSession(&session);
    // What the session opened ends with it.
    ymf::EndSession(&session);
    std::shared_ptr<ControlSessions> sessions = std::move(start->sessions);
    int fd = start->fd;
    delete start;
    std::lock_guard<std::mutex> hold(sessions->mutex);
    sessions->fds.erase(fd);
    close(fd);
    sessions->active--;
    sessions->ended.notify_all();
    return nullptr;
}

// True when the peer runs as the agent's effective user or as root.
bool peerAllowed(int fd) {
    TLG1_ENTER("ControlServer::peerAllowed");
    struct ucred peer;
    socklen_t length = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        TLG1_TRACE(TLG1_ERROR, "cannot read the peer's credentials: %s", strerror(errno));
        return false;
    }
    if (peer.uid == geteuid() || peer.uid == 0) return true;
    TLG1_ALWAYS("control connection from uid %u (pid %d) refused", (unsigned)peer.uid, (int)peer.pid);
    return false;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

int fail(std::string* error, const std::string& text) {
    *error = text;
    return -1;
}

// Makes the socket's directory (0700) when missing; with check, refuses one
// that is not ours and narrows one that is open to others.
int prepareDirectory(const std::string& dir, bool check, std::string* error) {
    TLG1_ENTER("ControlServer::prepareDirectory");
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
    if (st.st_uid != geteuid()) return fail(error, dir + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
    if ((st.st_mode & 077) != 0) {
        if (chmod(dir.c_str(), 0700) != 0) return fail(error, "cannot narrow the mode of " + dir + ": " + strerror(errno));
        TLG1_ALWAYS("mode of %s narrowed from %04o to 0700", dir.c_str(), (unsigned)(st.st_mode & 07777));
    }
    return 0;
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

}  // namespace

ControlServer::ControlServer() : sessions_(std::make_shared<ControlSessions>()) {}

ControlServer::~ControlServer() { Close(); }

int ControlServer::Open(const std::string& path, bool checkDirectory, std::string* error) {
    TLG1_ENTER("ControlServer::Open");
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    if (path.empty()) return fail(error, "empty socket path");
    if (path.size() >= sizeof address.sun_path)
        return fail(error, "socket path longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes");
    memcpy(address.sun_path, path.c_str(), path.size() + 1);

    if (prepareDirectory(directoryOf(path), checkDirectory, error) != 0) return -1;
    if (removeStaleSocket(path, address, error) != 0) return -1;

    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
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
    listenFd_ = fd;
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return 0;
}

void ControlServer::Serve(int wakeFd) {
    TLG1_ENTER("ControlServer::Serve");
    while (listenFd_ >= 0 && !ymf::ShutdownRequested()) {
        struct pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int ready = poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            TLG1_ALWAYS("control socket poll failed: %s", strerror(errno));
            break;
        }
        if (fds[1].revents != 0) {
            char drain[64];
            while (read(wakeFd, drain, sizeof drain) > 0) {
            }
            continue;
        }
        if ((fds[0].revents & POLLIN) == 0) continue;
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                // Out of descriptors: give sessions a moment to end, but wake for shutdown.
                TLG1_TRACE(TLG1_ERROR, "accept failed: %s", strerror(errno));
                struct pollfd wake = {wakeFd, POLLIN, 0};
                poll(&wake, 1, 100);
            }
            continue;
        }
        Admit(fd);
    }

    // End the sessions: a blocked read returns, waits end through the
    // shutdown flag, and a command still running can send its answer.
    std::unique_lock<std::mutex> hold(sessions_->mutex);
    for (int fd : sessions_->fds) shutdown(fd, SHUT_RD);
    bool ended = sessions_->ended.wait_for(hold, std::chrono::milliseconds(kSessionEndWaitMs),
                                           [this] { return sessions_->active == 0; });
    if (!ended) TLG1_ALWAYS("%d control sessions still busy at shutdown", sessions_->active);
}

void ControlServer::Admit(int fd) {
    if (!peerAllowed(fd)) {
        sendAll(fd, "END ERROR permission denied\n");
        close(fd);
        return;
    }
    std::lock_guard<std::mutex> hold(sessions_->mutex);
    if (sessions_->active >= kMaxSessions) {
        sendAll(fd, "END ERROR too many connections\n");
        close(fd);
        return;
    }
    struct timeval sendLimit = {kSendTimeoutSeconds, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendLimit, sizeof sendLimit);
    SessionStart* start = new SessionStart{fd, sessions_};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, sessionThread, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete start;
        sendAll(fd, "END ERROR cannot start a session\n");
        close(fd);
        return;
    }
    sessions_->active++;
    sessions_->fds.insert(fd);
}

void ControlServer::Close() {
    if (listenFd_ < 0) return;
    close(listenFd_);
    listenFd_ = -1;
    struct stat st;
    if (lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_) unlink(path_.c_str());
}
