#include "provider_server/PeerCredentials.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Whether some live process of a trusted user holds the socket inode among
// its descriptors. The newest processes are looked at first: the peer has
// only just connected, and is most often a client the agent has just
// started.
bool heldByTrustedProcess(unsigned long inode) {
    std::vector<int> pids;
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return false;
    while (struct dirent* entry = readdir(processes)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        // The entry's owner first: it rules out most others' processes
        // without reading their status.
        struct stat owner;
        if (fstatat(dirfd(processes), entry->d_name, &owner, 0) == 0 && trustedUid((long)owner.st_uid))
            pids.push_back(atoi(entry->d_name));
    }
    closedir(processes);
    std::sort(pids.begin(), pids.end(), std::greater<int>());
    for (int pid : pids)
        if (peerIsProcess(inode, pid) && trustedProcess(pid)) return true;
    return false;
}

}  // namespace

bool admitted(int socket, std::string* user, unsigned long* peer) {
    unsigned long inode = 0;
    long uid = socketPeerUid(socket, &inode);
    *peer = inode;
    if (uid < 0) {
        *user = "unknown";
        return false;
    }
    *user = std::to_string(uid);
    // A connection its client has already closed is listed as root's, with
    // no inode: whoever sent on it is not known.
    if (inode == 0) {
        *user += " (its socket is already closed)";
        return false;
    }
    if (!trustedUid(uid)) return false;
    // The table names the socket's creator; what counts is who holds it now.
    if (!heldByTrustedProcess(inode)) {
        *user += " (no process of the agent's user or root holds its socket)";
        return false;
    }
    return true;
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
