// Sockets on POSIX: see Sockets.h.
#include "platform/http/Sockets.h"

#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <string.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/http/wbs1_internal.h"

namespace wbs1 {

SocketLibrary::SocketLibrary() : started_(true) {}
SocketLibrary::~SocketLibrary() {}

namespace net {

// The flags go in with the creating call, so no other thread can fork and exec between the two and
// leak the descriptor.
SocketHandle openSocket(int family, int type, int protocol) {
    return socket(family, type | SOCK_CLOEXEC | SOCK_NONBLOCK, protocol);
}

void closeSocket(SocketHandle socket) { close(socket); }

SocketHandle acceptOne(SocketHandle listener, struct sockaddr_storage* peer, SocketLength* length) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are given again here.
    return accept4(listener, reinterpret_cast<struct sockaddr*>(peer), length, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void bindExclusively(SocketHandle socket) {
    int on = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

long sendSome(SocketHandle socket, const char* data, size_t size) { return send(socket, data, size, MSG_NOSIGNAL); }

long receiveSome(SocketHandle socket, char* buffer, size_t size) { return recv(socket, buffer, size, 0); }

void shutdownSending(SocketHandle socket) { shutdown(socket, SHUT_WR); }

int lastError() { return errno; }

std::string errorText(int error) { return strerror(error); }

bool interrupted(int error) { return error == EINTR; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// EINTR counts as pending because an interrupted connect goes on in the background; its outcome is
// then read with connectResult.
bool connectPending(int error) { return error == EINPROGRESS || error == EINTR; }

bool timedOut(int error) { return error == ETIMEDOUT; }

bool familyMissing(int error) { return error == EAFNOSUPPORT; }

bool addressMissing(int error) { return error == EADDRNOTAVAIL; }

bool connectionAborted(int error) { return error == ECONNABORTED; }

// Reading SO_ERROR also clears it, so the error of a failed connect can be fetched only once.
int connectResult(SocketHandle socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
    return error;
}

int waitUntil(SocketHandle socket, short events, int64_t deadlineMs) {
    for (;;) {
        int64_t left = deadlineMs - nowMs();
        // A deadline already reached returns 0 without polling, even if the socket is ready.
        if (left <= 0) return 0;
        struct pollfd entry = {socket, events, 0};
        // Each poll lasts at most 60 s so the cast to int cannot overflow; with 150 s left the
        // loop waits 60, 60 and 30. The time left is recomputed each round, so signals do not
        // extend the wait.
        int n = poll(&entry, 1, left > 60000 ? 60000 : (int)left);
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
    }
}

int pollMany(struct pollfd* entries, size_t count, int timeoutMs) {
    int n = poll(entries, count, timeoutMs);
    // A signal is reported as 0, so 0 does not prove that timeoutMs has passed.
    return n < 0 && errno == EINTR ? 0 : n;
}

std::string resolverErrorText(int code) { return gai_strerror(code); }

std::vector<struct sockaddr_storage> interfaceAddresses() {
    std::vector<struct sockaddr_storage> found;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return found;
    for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null ifa_addr, so this test must come before
        // sa_family is read.
        if (i->ifa_addr == nullptr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        int family = i->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        struct sockaddr_storage address;
        memset(&address, 0, sizeof address);
        // Only the family's own size is copied, since the source may be smaller than
        // sockaddr_storage; the memset leaves the rest zero.
        memcpy(&address, i->ifa_addr, family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6));
        found.push_back(address);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace net

Waker::Waker() : handle_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
    if (handle_ >= 0) close(handle_);
}

// Adds 1 to the eventfd's counter, which stays readable until drained, so a wake sent before the
// other thread polls is not lost.
void Waker::wake() {
    uint64_t one = 1;
    ssize_t n = write(handle_, &one, sizeof one);
    (void)n;
}

void Waker::drain() {
    uint64_t count;
    // The first read takes the whole count and resets it, so several wakes merge into one. The
    // next read fails with EAGAIN and ends the loop, which relies on EFD_NONBLOCK.
    while (read(handle_, &count, sizeof count) > 0) {
    }
}

}  // namespace wbs1
