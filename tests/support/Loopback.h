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
// A port of 127.0.0.1 that nothing holds now, for a peer that binds it
// later (type: SOCK_STREAM or SOCK_DGRAM); 0 when none could be had.
int freeLoopbackPort(int type);
void closeSocket(LoopbackSocket socket);

}  // namespace testsupport
