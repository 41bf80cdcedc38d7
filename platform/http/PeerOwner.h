// PeerOwner: which user owns the other end of a TCP connection this process
// opened, when that end is on this host.
//
// The lookup is SocketOwner's (platform/baseservices/SocketOwner.h): the
// kernel's connection tables on UNIX, the extended TCP table and the
// holder's token on Windows. Only a live end (established, or half-open in
// the peer's accept queue) names the real owner: a socket its owner has
// closed is listed as uid 0 (TIME_WAIT, FIN_WAIT2), which would pass a
// foreign server off as root. So the owner is looked up while the
// connection is fresh, before anything is sent, and any other state is
// "unknown".
#pragma once

#include "platform/http/Sockets.h"

namespace wbs1 {

// The user that owns the peer end of the connected TCP socket (ours); -1
// when that end is not on this host, not live, or not found. On UNIX the
// uid; on Windows the number WindowsUsers.h gives the owner's SID.
long peerOwner(SocketHandle socket);

}  // namespace wbs1
