// PeerCredentials on Windows: see PeerCredentials.h. The peer is the
// process the extended TCP table names as the holder of the connection's
// other end (SocketOwner); it is admitted when its token's user is the
// agent's, or LocalSystem.
#include "provider_server/PeerCredentials.h"

#include "platform/baseservices/SocketOwner.h"

namespace PeerCredentials {

bool admitted(int socket, std::string* user, unsigned long* peer) {
    *user = "unknown";
    *peer = 0;
    SocketOwner::Entry entry;
    if (!SocketOwner::peerOf((SocketOwner::Socket)(intptr_t)socket, &entry) || !entry.live || entry.pid == 0)
        return false;
    *peer = entry.pid;
    return SocketOwner::trusted(entry, user);
}

bool peerIsProcess(unsigned long peer, int pid) { return pid > 0 && peer == (unsigned long)pid; }

// The extended TCP table names the peer's process at once: nothing waits.
PeerGate::PeerGate() : rescans_(0), refusedAt_(-1) {}

void PeerGate::add(int socket, std::vector<Decision>* decided) {
    Decision decision = {socket, false, "", 0};
    decision.admitted = admitted(socket, &decision.user, &decision.peer);
    decided->push_back(decision);
}

void PeerGate::decide(std::vector<Decision>*) {}

long PeerGate::msUntilDecided() const { return -1; }

void PeerGate::closeWaiting() {}

}  // namespace PeerCredentials
