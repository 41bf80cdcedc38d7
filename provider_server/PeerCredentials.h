// PeerCredentials: whether the peer of a loopback TCP connection the
// provider server accepted may speak to the agent.
//
// The peer's socket and its owner come from SocketOwner
// (platform/baseservices/SocketOwner.h), which the clients use the other way
// round. On UNIX the peer must also be held by a live process of a trusted
// user; on Windows the process the extended TCP table names must run as one.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp and PeerGateTest.cpp; on
// Windows tests/windows/ProviderServerTest.cpp.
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
// UNIX the peer's socket (its inode and user, as the exact lookup gives
// them) is looked for first in an index of the sockets the agent's user's
// and root's processes held at the last pass over /proc, then, for a socket
// newer than that pass, among the descriptors of the processes that held
// the last peers of its user (a client that connects again, or opens one
// more connection): one look at a few descriptors, however many sockets
// root's other processes hold. Only a miss in both remakes the index.
// After a pass that leaves a connection refused, the next waits
// RESCAN_PAUSE_MS: the connections that need it wait (their sockets stay
// open, unread) and one pass decides them all, so a flood of refused peers
// costs one pass per pause, not one per connection. The decisions are
// admitted's. On Windows a connection is decided at once when the TCP
// table names its peer's process; one it names none for yet is looked at
// again every RESCAN_PAUSE_MS, for up to five seconds, then refused.
// Listener thread only.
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
    // A process that held an admitted peer's socket, and the user of that socket.
    struct PeerProcess {
        int pid;
        long uid;
    };
    // How many such processes are remembered (the agent's clients are few).
    static constexpr size_t PEER_PROCESSES = 8;

    bool mayRescan() const { return refusedAt_ < 0 || clock_() - refusedAt_ >= RESCAN_PAUSE_MS; }
    void rescan();
    // Decides w by the index; false when the index may be too old to tell.
    bool decideByIndex(const Waiting& w, bool current, std::vector<Decision>* decided);
    // Admits w when a process that held an earlier peer of its user holds
    // its socket now; false otherwise.
    bool decideByPeerProcesses(const Waiting& w, std::vector<Decision>* decided);
    // Whether trusted process pid holds w's socket now; remembered when it does.
    bool heldBy(const Waiting& w, int pid);

    std::vector<Waiting> waiting_;
#ifdef _WIN32
    std::vector<long long> waitingSince_;  // when each waiting connection came
#endif
    // Socket inode -> the trusted processes that held it at the last pass.
    std::unordered_map<unsigned long, std::vector<int>> holders_;
    std::vector<PeerProcess> peerProcesses_;  // the latest first
    unsigned long rescans_;
    // When a pass last left a connection refused (Windows: when the table was
    // last looked at for a waiting one); -1: never.
    long long refusedAt_;
    std::function<long long()> clock_;
};

}  // namespace PeerCredentials
