// PeerOwner: which user owns the other end of a TCP connection this process
// opened, when that end is on this host.
//
// TCP has no SO_PEERCRED, so on UNIX the owner is read from the kernel's
// connection tables (/proc/net/tcp, /proc/net/tcp6): the peer's socket is the entry
// whose local end is our peer's address and whose remote end is ours. Only
// an entry that is established, or half-open in the peer's accept queue,
// names the real owner: a socket its owner has closed is listed as uid 0
// (TIME_WAIT, FIN_WAIT2), which would pass a foreign server off as root. So
// the owner is looked up while the connection is fresh, before anything is
// sent, and any other state is "unknown". On Windows (win/PeerOwner.cpp)
// the extended TCP table names the process that owns each end, under the
// same rule of states, and the process's token names its user.
#pragma once

#include "platform/http/Sockets.h"

namespace wbs1 {

// The user that owns the peer end of the connected TCP socket (ours); -1
// when that end is not on this host, not live, or not found. On UNIX the
// uid; on Windows the number WindowsUsers.h gives the owner's SID.
long peerOwner(SocketHandle socket);

#ifdef _WIN32
// The process that owns the peer end of the connected TCP socket (ours), from
// the extended TCP table; 0 when that end is not on this host, not live, or
// listed without its process. The custom provider server's peer check asks
// it too.
unsigned long peerProcess(SocketHandle socket);
#endif

}  // namespace wbs1
