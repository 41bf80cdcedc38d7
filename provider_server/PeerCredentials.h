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

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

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

// The verdict on one accepted connection, as admitted gives it.
struct Decision {
    int socket;
    bool admitted;
    std::string user;
    unsigned long peer;
};

// admitted for every connection the listener accepts, at a small cost: on
// UNIX the sockets held by the agent's user's and root's processes are
// looked up in an index made by one pass over /proc, remade only when a
// connection's socket is missing from an index older than the connection.
// After a pass that leaves a connection refused, the next waits
// RESCAN_PAUSE_MS: the connections that need it wait (their sockets stay
// open, unread) and one pass decides them all, so a flood of refused peers
// costs one pass per pause, not one per connection. The decisions are
// admitted's. On Windows each connection is decided at once. Listener
// thread only.
class PeerGate {
public:
    static constexpr long RESCAN_PAUSE_MS = 100;

    PeerGate();
    PeerGate(const PeerGate&) = delete;
    PeerGate& operator=(const PeerGate&) = delete;

    // The monotonic clock, in ms, that times the pause (tests set their own).
    void setClock(std::function<long long()> clock) { clock_ = std::move(clock); }
    // Takes a socket just accepted; appends to *decided what can be decided now.
    void add(int socket, std::vector<Decision>* decided);
    // Decides the waiting connections once the pause allows.
    void decide(std::vector<Decision>* decided);
    // Connections waiting, and the ms until they can be decided (-1: none waits).
    size_t waiting() const { return waiting_.size(); }
    long msUntilDecided() const;
    // Closes the waiting connections' sockets (at the listener's end).
    void closeWaiting();
    // Passes over /proc so far.
    unsigned long rescans() const { return rescans_; }

private:
    struct Waiting {
        int socket;
        long uid;
        unsigned long inode;
    };
    bool mayRescan() const;
    void rescan();
    // Decides w by the index; false when the index may be too old to tell.
    bool decideByIndex(const Waiting& w, bool current, std::vector<Decision>* decided);

    std::vector<Waiting> waiting_;
    // Socket inode -> the trusted processes that held it at the last pass.
    std::unordered_map<unsigned long, std::vector<int>> holders_;
    unsigned long rescans_;
    long long refusedAt_;  // when a pass last left a connection refused; -1: never
    std::function<long long()> clock_;
};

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
