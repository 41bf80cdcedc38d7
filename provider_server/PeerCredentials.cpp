#include "provider_server/PeerCredentials.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace PeerCredentials {

namespace {

// The table's text of an address and port: each 32-bit word of the address
// as the kernel stores it, in hexadecimal, then the port in host order.
void tableAddress(const struct sockaddr_in& address, bool ipv6, char* text, size_t size) {
    unsigned int port = ntohs(address.sin_port);
    unsigned int word = address.sin_addr.s_addr;
    if (ipv6) {
        // An IPv4 address as an IPv6 socket sees it: ::ffff:a.b.c.d.
        snprintf(text, size, "%08X%08X%08X%08X:%04X", 0u, 0u, (unsigned int)htonl(0x0000FFFFu), word, port);
    } else {
        snprintf(text, size, "%08X:%04X", word, port);
    }
}

long findInTable(const char* path, bool ipv6, const struct sockaddr_in& local, const struct sockaddr_in& peer,
                 unsigned long* inode) {
    FILE* table = fopen(path, "re");
    if (table == nullptr) return -1;
    char peerText[64];
    char localText[64];
    tableAddress(peer, ipv6, peerText, sizeof peerText);
    tableAddress(local, ipv6, localText, sizeof localText);

    long uid = -1;
    char line[512];
    if (fgets(line, sizeof line, table) == nullptr) {  // the heading
        fclose(table);
        return -1;
    }
    while (uid < 0 && fgets(line, sizeof line, table) != nullptr) {
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        char slot[32], own[64], remote[64], state[16], queues[64], timer[64], retransmits[32];
        long owner = -1;
        long timeout = 0;
        unsigned long number = 0;
        int fields = sscanf(line, "%31s %63s %63s %15s %63s %63s %31s %ld %ld %lu", slot, own, remote, state, queues,
                            timer, retransmits, &owner, &timeout, &number);
        if (fields < 8) continue;
        if (strcasecmp(own, peerText) == 0 && strcasecmp(remote, localText) == 0) {
            uid = owner;
            if (inode != nullptr) *inode = fields == 10 ? number : 0;
        }
    }
    fclose(table);
    return uid;
}

}  // namespace

long loopbackPeerUid(const struct sockaddr_in& local, const struct sockaddr_in& peer, unsigned long* inode) {
    if (inode != nullptr) *inode = 0;
    long uid = findInTable("/proc/net/tcp", false, local, peer, inode);
    if (uid < 0) uid = findInTable("/proc/net/tcp6", true, local, peer, inode);
    return uid;
}

long socketPeerUid(int socket, unsigned long* inode) {
    if (inode != nullptr) *inode = 0;
    struct sockaddr_in local, peer;
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    memset(&local, 0, sizeof local);
    memset(&peer, 0, sizeof peer);
    if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
        return -1;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return -1;
    return loopbackPeerUid(local, peer, inode);
}

namespace {

// Whether uid may speak to the agent: its own user, or root.
bool trustedUid(long uid) { return uid == (long)geteuid() || uid == 0; }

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
            trusted = trustedUid(real) && trustedUid(effective);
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
        if (fstatat(dirfd(processes), entry->d_name, &owner, 0) != 0 || !trustedUid((long)owner.st_uid)) continue;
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

bool PeerGate::mayRescan() const { return refusedAt_ < 0 || clock_() - refusedAt_ >= RESCAN_PAUSE_MS; }

long PeerGate::msUntilDecided() const {
    if (waiting_.empty()) return -1;
    if (refusedAt_ < 0) return 0;
    return (long)std::max(0LL, refusedAt_ + RESCAN_PAUSE_MS - clock_());
}

void PeerGate::rescan() {
    trustedHolders(&holders_);
    rescans_++;
}

bool PeerGate::decideByIndex(const Waiting& w, bool current, std::vector<Decision>* decided) {
    // The index names who held the socket; what counts is who holds it now.
    auto found = holders_.find(w.inode);
    bool held = false;
    if (found != holders_.end())
        for (int pid : found->second)
            if ((held = peerIsProcess(w.inode, pid) && trustedProcess(pid))) break;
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
    Waiting w = {socket, -1, 0};
    w.uid = socketPeerUid(socket, &w.inode);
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
    if (!trustedUid(w.uid)) {
        decided->push_back({socket, false, std::to_string(w.uid), w.inode});
        return;
    }
    // Any index so far is older than this connection: a miss is no answer.
    if (decideByIndex(w, false, decided)) return;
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
