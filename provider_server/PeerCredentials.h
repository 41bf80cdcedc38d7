// PeerCredentials: who is at the other end of a loopback TCP connection.
//
// SO_PEERCRED does not apply to TCP, so the owner is looked up in the
// system's table of TCP connections: the peer's own socket is the entry
// whose local end is the peer's address and whose remote end is ours. On
// UNIX (PeerCredentials.cpp) the kernel's tables /proc/net/tcp and
// /proc/net/tcp6 name the user that created it and the socket's inode; on
// Windows (win/PeerCredentials.cpp) the extended TCP table names the process
// that owns it, whose token names the user.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp; on Windows
// tests/windows/ProviderServerTest.cpp.
#pragma once

#include <string>

#include "provider_server/CPS_SocketCalls.h"

namespace PeerCredentials {

// Whether the peer of a connected loopback socket (ours, from accept) may
// speak to the agent: it runs as the agent's own user or as the system's
// (root; on Windows LocalSystem). On UNIX the peer's socket must also be
// held by a live process of such a user: a connection its client has
// already closed is listed as root's, with no inode, however it was opened,
// and is refused. *user names the peer's user for the trace ("unknown" when
// the peer is not found, which is refused), with the reason of a refusal
// the user alone does not give; *peer tells the peer apart for
// peerIsProcess (0 when unknown).
bool admitted(int socket, std::string* user, unsigned long* peer);

// Whether the peer that admitted reported as peer belongs to process pid.
bool peerIsProcess(unsigned long peer, int pid);

#ifndef _WIN32
// The uid that owns the peer socket of the connection between local (our
// end) and peer (the other end), both IPv4; -1 when no table names it. With
// inode, also the inode number of the peer socket.
long loopbackPeerUid(const struct sockaddr_in& local, const struct sockaddr_in& peer, unsigned long* inode = nullptr);

// The same for a connected socket; -1 when the addresses cannot be read or
// the peer is not found. With inode, also the inode number of the peer's
// socket (as /proc/<pid>/fd shows it: "socket:[inode]"), 0 when unknown.
long socketPeerUid(int socket, unsigned long* inode = nullptr);
#endif

}  // namespace PeerCredentials
