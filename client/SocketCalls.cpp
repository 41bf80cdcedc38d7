// SocketCalls on UNIX: see SocketCalls.h.
#include "client/SocketCalls.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

namespace SocketCalls {

void startUp() {}

void cleanUp() {}

Descriptor openStream() {
    // Close-on-exec: the collectors run srvrmgr, df and du, which must not
    // hold the agent's connection open.
    return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

void closeStream(Descriptor socket) { close(socket); }

int lastError() { return errno; }

bool interrupted(int error) { return error == EINTR; }

long sendSome(Descriptor socket, const char* data, size_t size) {
    return (long)send(socket, data, size, MSG_NOSIGNAL);
}

long receiveSome(Descriptor socket, char* buffer, size_t size) {
    return (long)recv(socket, buffer, size, 0);
}

bool unnamedOwnerAllowed() { return false; }

}  // namespace SocketCalls
