// SocketOwner: who holds a TCP socket on this host, looked up by the
// connection's four-tuple.
//
// TCP has no SO_PEERCRED, so the owner of a loopback connection's other end
// is asked of the system: that end is the socket whose local end is our
// peer's address and whose remote end is ours. On UNIX (SocketOwner.cpp) the
// kernel's socket diagnostics (NETLINK_SOCK_DIAG, as ss uses them) look it
// up exactly and name the user that created it, its inode and its state; the
// tables /proc/net/tcp and /proc/net/tcp6 answer where they cannot (no
// netlink, or a connection still half-open, which they list without its
// listener's user); on Windows (win/SocketOwner.cpp) the extended TCP table names the
// process that holds it and the state, and the process's token names the
// user.
//
// Only a live entry (established, or half-open in a listener's queue) names
// the real owner: a socket its owner has closed is listed as root's
// (TIME_WAIT, FIN_WAIT2), or on Windows may already name another process,
// which would pass anyone off as root. So an end is looked up while the
// connection is fresh, and a caller that trusts it requires it live.
//
// Both ends of the custom-provider protocol use it: the provider server
// checks the client that connected (provider_server/PeerCredentials.h), a
// client checks the listener it reached (client/ClientSocket.cpp); the HTTP
// library checks a server on this host (platform/http/PeerOwner.h).
//
// Tests: tests/platform/SocketOwnerTest.cpp; on Windows
// tests/windows/ProviderServerTest.cpp.
#pragma once

#include <stdint.h>

#include <string>

struct sockaddr;

class SocketOwner {
public:
    // A socket: a descriptor, on Windows a SOCKET.
#ifdef _WIN32
    using Socket = uintptr_t;
#else
    using Socket = int;
#endif

    // One socket as the table lists it.
    struct Entry {
        long uid = -1;            // UNIX: the user that created it; -1 unknown (always on Windows)
        unsigned long inode = 0;  // UNIX: its inode as /proc/<pid>/fd shows it ("socket:[inode]"); 0 when
                                  // no descriptor holds it (closed, or not yet accepted)
        unsigned long pid = 0;    // Windows: the process that holds it; 0 unknown (always on UNIX)
        bool live = false;        // established, or half-open in a listener's queue
    };

    // The socket whose local end is local and whose remote end is remote
    // (both IPv4 or both IPv6; an IPv4 pair is also found as a dual-stack
    // socket lists it). false when no table lists it.
    static bool find(const struct sockaddr* local, const struct sockaddr* remote, Entry* entry);
    // The other end of the connected socket (ours): find with its two ends
    // the other way round. false when its addresses cannot be read or that
    // end is not on this host.
    static bool peerOf(Socket socket, Entry* entry);

    // Whether the entry's socket belongs to root or to this process's own
    // (effective) user; on Windows whether its process runs as this
    // process's user or as LocalSystem. Only a live entry can. *user names
    // the owner for a trace: the uid, on Windows the SID ("unknown" when it
    // cannot be told).
    static bool trusted(const Entry& entry, std::string* user);
#ifndef _WIN32
    // Whether uid is root or this process's effective user.
    static bool trustedUid(long uid);
#endif
};
