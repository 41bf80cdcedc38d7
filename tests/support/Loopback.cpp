// Loopback: see Loopback.h.
#include "tests/support/Loopback.h"

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testsupport {

#ifdef _WIN32
using Length = int;
#else
using Length = socklen_t;
#endif

LoopbackSocket bindLoopback(int type, int* port) {
#ifdef _WIN32
    static bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    (void)started;
    LoopbackSocket s = socket(AF_INET, type, 0);
#else
    LoopbackSocket s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
#endif
    if (s == kNoSocket) return kNoSocket;
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Length length = sizeof address;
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

int freeLoopbackPort(int type) {
    int port = 0;
    LoopbackSocket s = bindLoopback(type, &port);
    if (s == kNoSocket) return 0;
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

}  // namespace testsupport
