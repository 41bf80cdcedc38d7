#include "provider_server/PeerCredentials.h"

#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/baseservices/SocketOwner.h"

namespace PeerCredentials {

namespace {

// Whether process pid (a /proc entry's name) runs, by its real and its
// effective user, as a trusted user. The entry's owner would not do: a
// process that made itself non-dumpable shows as root there.
bool trustedProcess(int pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", pid);
    FILE* status = fopen(path, "re");
    if (status == nullptr) return false;
    bool trusted = false;
    char line[256];
    while (fgets(line, sizeof line, status) != nullptr) {
        long real = -1, effective = -1;
        if (sscanf(line, "Uid: %ld %ld", &real, &effective) == 2) {
            trusted = SocketOwner::trustedUid(real) && SocketOwner::trustedUid(effective);
            break;
        }
    }
    fclose(status);
    return trusted;
}

// The socket inodes each live process of a trusted user holds, read from
// its descriptors: one pass over /proc.
void trustedHolders(std::unordered_map<unsigned long, std::vector<int>>* holders) {
    holders->clear();
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return;
    while (struct dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        // The entry's owner first: it rules out most others' processes
        // without reading their status.
        struct stat owner;
        if (fstatat(dirfd(processes), entry->d_name, &owner, 0) != 0 || !SocketOwner::trustedUid((long)owner.st_uid)) continue;
        int pid = atoi(entry->d_name);
        if (!trustedProcess(pid)) continue;
        std::string dir = std::string("/proc/") + entry->d_name + "/fd";
        DIR* fds = opendir(dir.c_str());
        if (fds == nullptr) continue;
        while (struct dirent* fd = readdir(fds)) {
            char link[64];
            ssize_t n = readlinkat(dirfd(fds), fd->d_name, link, sizeof link - 1);
            if (n <= 0) continue;
            link[n] = '\0';
            unsigned long inode = 0;
            if (sscanf(link, "socket:[%lu]", &inode) == 1 && inode != 0) (*holders)[inode].push_back(pid);
        }
        closedir(fds);
    }
    closedir(processes);
}

long long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

PeerGate::PeerGate() : rescans_(0), refusedAt_(-1), clock_(monotonicMs) {}

long PeerGate::msUntilDecided() const {
    if (waiting_.empty()) return -1;
    if (refusedAt_ < 0) return 0;
    return (long)std::max(0LL, refusedAt_ + RESCAN_PAUSE_MS - clock_());
}

void PeerGate::rescan() {
    trustedHolders(&holders_);
    rescans_++;
}

bool PeerGate::heldBy(const Waiting& w, int pid) {
    if (!peerIsProcess(w.inode, pid) || !trustedProcess(pid)) return false;
    auto same = [pid](const PeerProcess& p) { return p.pid == pid; };
    peerProcesses_.erase(std::remove_if(peerProcesses_.begin(), peerProcesses_.end(), same), peerProcesses_.end());
    peerProcesses_.insert(peerProcesses_.begin(), PeerProcess{pid, w.uid});
    if (peerProcesses_.size() > PEER_PROCESSES) peerProcesses_.pop_back();
    return true;
}

bool PeerGate::decideByPeerProcesses(const Waiting& w, std::vector<Decision>* decided) {
    // A copy: a hit reorders the list.
    std::vector<PeerProcess> candidates = peerProcesses_;
    for (const PeerProcess& p : candidates) {
        if (p.uid != w.uid || !heldBy(w, p.pid)) continue;
        decided->push_back({w.socket, true, std::to_string(w.uid), w.inode});
        return true;
    }
    return false;
}

bool PeerGate::decideByIndex(const Waiting& w, bool current, std::vector<Decision>* decided) {
    // The index names who held the socket; what counts is who holds it now.
    auto found = holders_.find(w.inode);
    bool held = false;
    if (found != holders_.end())
        for (int pid : found->second)
            if ((held = heldBy(w, pid))) break;
    if (!held && !current) return false;
    std::string user = std::to_string(w.uid);
    if (!held) {
        user += " (no process of the agent's user or root holds its socket)";
        refusedAt_ = clock_();
    }
    decided->push_back({w.socket, held, user, w.inode});
    return true;
}

void PeerGate::add(int socket, std::vector<Decision>* decided) {
    SocketOwner::Entry peer;
    Waiting w = {socket, -1, 0};
    if (SocketOwner::peerOf(socket, &peer)) {
        w.uid = peer.uid;
        w.inode = peer.inode;
    }
    if (w.uid < 0) {
        decided->push_back({socket, false, "unknown", w.inode});
        return;
    }
    // A connection its client has already closed is listed as root's, with
    // no inode: whoever sent on it is not known.
    if (w.inode == 0) {
        decided->push_back({socket, false, std::to_string(w.uid) + " (its socket is already closed)", 0});
        return;
    }
    if (!SocketOwner::trustedUid(w.uid)) {
        decided->push_back({socket, false, std::to_string(w.uid), w.inode});
        return;
    }
    // Any index so far is older than this connection: a miss is no answer.
    if (decideByIndex(w, false, decided) || decideByPeerProcesses(w, decided)) return;
    waiting_.push_back(w);
    decide(decided);
}

void PeerGate::decide(std::vector<Decision>* decided) {
    if (waiting_.empty() || !mayRescan()) return;
    rescan();
    std::vector<Waiting> waiting;
    waiting.swap(waiting_);
    for (const Waiting& w : waiting) decideByIndex(w, true, decided);
}

void PeerGate::closeWaiting() {
    for (const Waiting& w : waiting_) CPS_SocketCalls::closeSocket(w.socket);
    waiting_.clear();
}

bool admitted(int socket, std::string* user, unsigned long* peer) {
    PeerGate gate;
    std::vector<Decision> decided;
    gate.add(socket, &decided);
    // A new gate passes over /proc at once: the first connection is decided.
    *user = decided.empty() ? "unknown" : decided[0].user;
    *peer = decided.empty() ? 0 : decided[0].peer;
    return !decided.empty() && decided[0].admitted;
}

// The process holds the peer's socket among its descriptors.
bool peerIsProcess(unsigned long peer, int pid) {
    std::string wanted = "socket:[" + std::to_string(peer) + "]";
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (fds == nullptr) return false;
    bool found = false;
    while (struct dirent* entry = readdir(fds)) {
        char link[64];
        ssize_t n = readlinkat(dirfd(fds), entry->d_name, link, sizeof link - 1);
        if (n <= 0) continue;
        link[n] = '\0';
        if (wanted == link) {
            found = true;
            break;
        }
    }
    closedir(fds);
    return found;
}

}  // namespace PeerCredentials
