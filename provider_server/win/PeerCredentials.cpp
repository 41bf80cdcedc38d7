// PeerCredentials on Windows: see PeerCredentials.h. The peer is the
// process the extended TCP table names as the holder of the connection's
// other end (SocketOwner); it is admitted when its token's user is the
// agent's, or LocalSystem.
#include "provider_server/PeerCredentials.h"

#include <windows.h>

#include <algorithm>

#include "platform/baseservices/SocketOwner.h"

namespace PeerCredentials {

namespace {

// How long a connection whose peer the table names no process for is
// looked at again before it is refused.
const long long kUnnamedLimitMs = 5000;

long long monotonicMs() { return (long long)GetTickCount64(); }

enum class Verdict { Admitted, Refused, Unnamed };

// Unnamed: the table has no process for the peer's end (yet): under wine a
// client the agent started was seen so, right after its connect, on a busy
// machine.
Verdict judge(int socket, std::string* user, unsigned long* peer) {
    *user = "unknown";
    *peer = 0;
    SocketOwner::Entry entry;
    if (!SocketOwner::peerOf((SocketOwner::Socket)(intptr_t)socket, &entry)) return Verdict::Unnamed;
    if (!entry.live) return Verdict::Refused;
    if (entry.pid == 0) return Verdict::Unnamed;
    *peer = entry.pid;
    return SocketOwner::trusted(entry, user) ? Verdict::Admitted : Verdict::Refused;
}

}  // namespace

bool admitted(int socket, std::string* user, unsigned long* peer) {
    return judge(socket, user, peer) == Verdict::Admitted;
}

bool peerIsProcess(unsigned long peer, int pid) { return pid > 0 && peer == (unsigned long)pid; }

PeerGate::PeerGate() : rescans_(0), refusedAt_(-1), clock_(monotonicMs) {}

void PeerGate::add(int socket, std::vector<Decision>* decided) {
    Decision decision = {socket, false, "", 0};
    Verdict verdict = judge(socket, &decision.user, &decision.peer);
    if (verdict != Verdict::Unnamed) {
        decision.admitted = verdict == Verdict::Admitted;
        decided->push_back(decision);
        return;
    }
    if (waiting_.empty()) refusedAt_ = clock_();
    waiting_.push_back({socket, -1, 0});
    waitingSince_.push_back(clock_());
}

void PeerGate::decide(std::vector<Decision>* decided) {
    if (waiting_.empty() || !mayRescan()) return;
    long long now = clock_();
    refusedAt_ = now;
    rescans_++;
    std::vector<Waiting> waiting;
    std::vector<long long> since;
    waiting.swap(waiting_);
    since.swap(waitingSince_);
    for (size_t i = 0; i < waiting.size(); i++) {
        Decision decision = {waiting[i].socket, false, "", 0};
        Verdict verdict = judge(decision.socket, &decision.user, &decision.peer);
        if (verdict == Verdict::Unnamed && now - since[i] < kUnnamedLimitMs) {
            waiting_.push_back(waiting[i]);
            waitingSince_.push_back(since[i]);
            continue;
        }
        decision.admitted = verdict == Verdict::Admitted;
        decided->push_back(decision);
    }
}

long PeerGate::msUntilDecided() const {
    if (waiting_.empty()) return -1;
    return (long)std::max(0LL, refusedAt_ + RESCAN_PAUSE_MS - clock_());
}

void PeerGate::closeWaiting() {
    for (const Waiting& w : waiting_) CPS_SocketCalls::closeSocket(w.socket);
    waiting_.clear();
    waitingSince_.clear();
}

}  // namespace PeerCredentials
