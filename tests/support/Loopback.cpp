// Loopback: see Loopback.h.
#include "tests/support/Loopback.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
using Length = int;
#else
using Length = socklen_t;
#endif

namespace {

// A socket of type, close-on-exec (Winsock started on first use).
LoopbackSocket newSocket(int type) {
#ifdef _WIN32
    // The initializer of a local static runs once, even when threads race to it, so WSAStartup
    // comes before the first socket.
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    return socket(AF_INET, type, 0);
#else
    // Set as the socket is made, so a program another thread starts meanwhile cannot inherit it.
    return socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
}

}  // namespace

LoopbackSocket bindLoopback(int type, int* port) {
    LoopbackSocket s = newSocket(type);
    if (s == kNoSocket) return kNoSocket;
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
    // The port is still 0 here, which asks the system to pick one; getsockname then reads back
    // which it was.
    if (bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    *port = ntohs(address.sin_port);
    return s;
}

LoopbackSocket listenLoopback(int* port, int backlog) {
    LoopbackSocket s = bindLoopback(SOCK_STREAM, port);
    if (s != kNoSocket && listen(s, backlog) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    return s;
}

LoopbackSocket connectLoopback(int port) {
    LoopbackSocket s = newSocket(SOCK_STREAM);
    if (s == kNoSocket) return kNoSocket;
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons((unsigned short)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        closeSocket(s);
        return kNoSocket;
    }
    return s;
}

int freeLoopbackPort(int type) {
    int port = 0;
    LoopbackSocket s = bindLoopback(type, &port);
    if (s == kNoSocket) return 0;
    // The socket never listened or connected, so the port is free again at once, and nothing
    // reserves it from here on.
    closeSocket(s);
    return port;
}

void closeSocket(LoopbackSocket socket) {
#ifdef _WIN32
    closesocket(socket);
#else
    close(socket);
#endif
}

#ifndef _WIN32
namespace {

// The child's life, on system calls only (the parent may have threads):
// listens as uid, reports the port, counts until control closes, reports.
[[noreturn]] void runForeignListener(unsigned uid, int control, int report) {
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups.
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(3);
    int port = 0;
    LoopbackSocket listener = listenLoopback(&port, 16);
    if (listener == kNoSocket) _exit(4);
    if (write(report, &port, sizeof port) != (ssize_t)sizeof port) _exit(5);
    // Two places go to the control pipe and the listener, leaving 62 for connections open at once.
    // One beyond that is accepted and closed, and not counted.
    const int kMost = 64;
    struct pollfd fds[kMost];
    int count = 2;
    fds[0] = {control, POLLIN, 0};
    fds[1] = {listener, POLLIN, 0};
    long seen[2] = {0, 0};  // connections, bytes
    auto take = [&](int connection) {
        if (connection >= 0 && count < kMost) {
            fds[count++] = {connection, POLLIN, 0};
            seen[0]++;
        } else if (connection >= 0) {
            close(connection);
        }
    };
    for (;;) {
        if (poll(fds, (nfds_t)count, -1) < 0) continue;
        // Nothing is written to the control pipe. Closing its other end shows as POLLHUP, which
        // need not come with POLLIN, so any event ends the loop.
        if (fds[0].revents != 0) break;
        if ((fds[1].revents & POLLIN) != 0) take(accept(listener, nullptr, nullptr));
        // A connection take has just added has revents 0, so it is passed over until the next
        // poll.
        for (int i = 2; i < count; i++) {
            if (fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                seen[1] += got;
                continue;
            }
            close(fds[i].fd);
            // The last entry fills the gap and i steps back to look at it. With i 3 and count 5,
            // entry 4 moves to 3, count becomes 4, and i goes to 2 and then back to 3.
            fds[i--] = fds[--count];
        }
    }
    // The parent stops once its peers have connected and sent: connections
    // still in the backlog, and what arrived meanwhile, count too.
    if (fcntl(listener, F_SETFL, O_NONBLOCK) == 0) {
        // Without O_NONBLOCK the accept on an empty backlog would wait for ever instead of ending
        // the loop.
        for (int connection; (connection = accept(listener, nullptr, nullptr)) >= 0;) take(connection);
    }
    for (int i = 2; i < count; i++) {
        // Peers may still hold their connections open, so a plain read could block; MSG_DONTWAIT
        // stops once nothing more is waiting.
        char buffer[4096];
        ssize_t got;
        while ((got = recv(fds[i].fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) seen[1] += got;
    }
    _exit(write(report, seen, sizeof seen) == (ssize_t)sizeof seen ? 0 : 6);
}

}  // namespace

ForeignListener::ForeignListener(unsigned uid) {
    int control[2], report[2];
    if (pipe2(control, O_CLOEXEC) != 0) return;
    if (pipe2(report, O_CLOEXEC) != 0) {
        close(control[0]);
        close(control[1]);
        return;
    }
    pid_t child = fork();
    if (child == 0) {
        // While the child held its own copy of this write end, the parent's close would not reach
        // it as a hangup.
        close(control[1]);
        close(report[0]);
        runForeignListener(uid, control[0], report[1]);
    }
    close(control[0]);
    // With the parent's copy closed, a child that exits before reporting gives end of file below,
    // and the port stays 0 instead of the read hanging.
    close(report[1]);
    control_ = control[1];
    report_ = report[0];
    pid_ = child;
    int port = 0;
    if (child > 0 && read(report_, &port, sizeof port) == (ssize_t)sizeof port) port_ = port;
}

ForeignListener::~ForeignListener() { stop(); }

// Closing the control pipe comes first, since the read then waits for the counts the child sends
// only after that. Each member is reset to -1, so a second call, such as the destructor's, does
// nothing and returns -1s.
ForeignListener::Seen ForeignListener::stop() {
    Seen seen;
    if (control_ >= 0) close(control_);
    control_ = -1;
    long counted[2];
    if (report_ >= 0 && read(report_, counted, sizeof counted) == (ssize_t)sizeof counted) {
        seen.connections = (int)counted[0];
        seen.bytes = counted[1];
    }
    if (report_ >= 0) close(report_);
    report_ = -1;
    if (pid_ > 0) {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pid_ = -1;
    return seen;
}
#endif

}  // namespace testsupport
