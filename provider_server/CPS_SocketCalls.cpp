// CPS_SocketCalls on UNIX: see CPS_SocketCalls.h.
#include "provider_server/CPS_SocketCalls.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace CPS_SocketCalls {

void startUp() {}

void cleanUp() {}

// Both flags go into the call itself, so no child started by another thread in between can inherit
// the descriptor.
int openSocket(int type) { return socket(AF_INET, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0); }

int reusePort(int socket) {
    int on = 1;
    return setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
}

int acceptConnection(int listener, struct sockaddr_in* peer) {
    socklen_t length = sizeof *peer;
    // On Linux an accepted socket does not take these flags over from its listener, so they are
    // given again here.
    return accept4(listener, reinterpret_cast<struct sockaddr*>(peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
}

void closeSocket(int socket) { close(socket); }

void shutdownSocket(int socket) { ::shutdown(socket, SHUT_RDWR); }

int lastError() { return errno; }

bool interrupted(int error) { return error == EINTR; }

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// ECONNABORTED means the peer gave up while its connection was still queued; the listener itself
// remains usable.
bool nothingToAccept(int error) { return wouldBlock(error) || interrupted(error) || error == ECONNABORTED; }

bool exhausted(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

// A send to a closed peer fails with EPIPE instead of raising SIGPIPE. The count may be less than
// size, leaving the rest to the caller.
long sendSome(int socket, const char* data, size_t size) { return (long)send(socket, data, size, MSG_NOSIGNAL); }

long receiveSome(int socket, char* buffer, size_t size) { return (long)recv(socket, buffer, size, 0); }

int pollSockets(struct pollfd* entries, size_t count, int timeoutMs) { return poll(entries, count, timeoutMs); }

struct pollfd pollEntry(int socket, short events) {
    struct pollfd entry = {socket, events, 0};
    return entry;
}

int polledSocket(const struct pollfd& entry) { return entry.fd; }

// With no entries poll only sleeps; a signal can end it early.
void pause(int ms) { poll(nullptr, 0, ms); }

}  // namespace CPS_SocketCalls
