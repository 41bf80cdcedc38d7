// Loopback sockets on ports the system picks, for tests and benchmarks that
// stand in for a peer or hand a free port to one they start (POSIX and
// Windows alike; Winsock is started on first use).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#endif

namespace testsupport {

#ifdef _WIN32
using LoopbackSocket = SOCKET;
const LoopbackSocket kNoSocket = INVALID_SOCKET;
#else
using LoopbackSocket = int;
const LoopbackSocket kNoSocket = -1;
#endif

// A socket of type (SOCK_STREAM or SOCK_DGRAM) bound to 127.0.0.1 on a port
// the system picks (in *port); kNoSocket when none could be made.
LoopbackSocket bindLoopback(int type, int* port);
// A TCP listener on 127.0.0.1, backlog deep, on a free port (in *port);
// kNoSocket when none could be made.
LoopbackSocket listenLoopback(int* port, int backlog);
// A TCP connection to 127.0.0.1:port; kNoSocket when none could be made.
LoopbackSocket connectLoopback(int port);
// A port of 127.0.0.1 that nothing holds now, for a peer that binds it
// later (type: SOCK_STREAM or SOCK_DGRAM); 0 when none could be had.
int freeLoopbackPort(int type);
void closeSocket(LoopbackSocket socket);

#ifndef _WIN32
// A TCP listener on 127.0.0.1 that another user holds: a child process that
// runs as that user (root may make one), binds a free port, takes every
// connection and counts the connections and the bytes they bring, until
// stop(). A port of 0 when it could not be made.
class ForeignListener {
public:
    struct Seen {
        int connections = -1;
        long bytes = -1;
    };

    explicit ForeignListener(unsigned uid = 65534);
    ~ForeignListener();
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    int port() const { return port_; }
    // Ends the listener and tells what it saw (-1s when it could not tell).
    Seen stop();

private:
    int pid_ = -1;
    int port_ = 0;
    int control_ = -1;  // closing it ends the child
    int report_ = -1;   // the child's port, then what it saw
};
#endif

}  // namespace testsupport
