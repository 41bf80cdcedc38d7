// CPS_Listener: the sockets of CPS_Socket's listener thread: the listening
// socket on 127.0.0.1 and the wake socket that ends its wait.
#pragma once

namespace CPS_Listener {

// A TCP socket bound to 127.0.0.1:port (0: a port the system chooses),
// not yet listening; -1, traced, when it cannot be made. *boundPort: the
// port bound (port itself unless the system chose).
int open(int port, int* boundPort);
// A datagram socket on the loopback address connected to itself: a byte
// sent to it makes it readable, and only the socket itself can send to it.
// -1 when it cannot be made.
int openWakeSocket();

}  // namespace CPS_Listener
