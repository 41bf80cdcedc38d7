// PeerCredentials: who is at the other end of a loopback TCP connection.
//
// SO_PEERCRED does not apply to TCP, so the owner is looked up in the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6): the peer's own
// socket is the entry whose local end is the peer's address and whose remote
// end is ours, and that entry names the user that created it.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <netinet/in.h>

namespace PeerCredentials {

// The uid that owns the peer socket of the connection between local (our
// end) and peer (the other end), both IPv4; -1 when no table names it. With
// inode, also the inode number of the peer socket.
long loopbackPeerUid(const struct sockaddr_in& local, const struct sockaddr_in& peer, unsigned long* inode = nullptr);

// The same for a connected socket; -1 when the addresses cannot be read or
// the peer is not found. With inode, also the inode number of the peer's
// socket (as /proc/<pid>/fd shows it: "socket:[inode]"), 0 when unknown.
long socketPeerUid(int socket, unsigned long* inode = nullptr);

}  // namespace PeerCredentials
