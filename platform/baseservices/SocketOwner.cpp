// SocketOwner on UNIX: see SocketOwner.h.
#include "platform/baseservices/SocketOwner.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Kernel socket states that name the socket's real owner.
const unsigned kEstablished = 0x01;
const unsigned kSynReceived = 0x03;

// An end as the tables write it: each 32-bit word of the address as the
// kernel holds it, in hexadecimal, then ':' and the port.
std::string tableEnd(const uint32_t* words, int count, uint16_t port) {
    char text[64];
    int at = 0;
    for (int i = 0; i < count; i++) at += snprintf(text + at, sizeof text - (size_t)at, "%08X", words[i]);
    snprintf(text + at, sizeof text - (size_t)at, ":%04X", port);
    return text;
}

// An end in IPv4 form (count 1), or as an IPv6 table lists it (count 4:
// IPv6 as it is, IPv4 as ::ffff:a.b.c.d, how a dual-stack socket sees it).
std::string tableEnd(const struct sockaddr* address, int count) {
    if (address->sa_family == AF_INET) {
        const struct sockaddr_in* v4 = reinterpret_cast<const struct sockaddr_in*>(address);
        uint32_t words[4] = {0, 0, htonl(0x0000FFFFu), v4->sin_addr.s_addr};
        return count == 1 ? tableEnd(&words[3], 1, ntohs(v4->sin_port)) : tableEnd(words, 4, ntohs(v4->sin_port));
    }
    const struct sockaddr_in6* v6 = reinterpret_cast<const struct sockaddr_in6*>(address);
    uint32_t words[4];
    memcpy(words, &v6->sin6_addr, sizeof words);
    return tableEnd(words, 4, ntohs(v6->sin6_port));
}

// The entry of the table at path whose ends are own and remote.
bool findIn(const char* path, const std::string& own, const std::string& remote, SocketOwner::Entry* entry) {
    FILE* table = fopen(path, "re");
    if (table == nullptr) return false;
    bool found = false;
    char line[512];
    bool heading = true;
    while (!found && fgets(line, sizeof line, table) != nullptr) {
        if (heading) {
            heading = false;
            continue;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        char local[64], peer[64];
        unsigned state = 0;
        long uid = -1;
        unsigned long inode = 0;
        int fields = sscanf(line, "%*s %63s %63s %x %*s %*s %*s %ld %*d %lu", local, peer, &state, &uid, &inode);
        if (fields < 4) continue;
        if (strcasecmp(local, own.c_str()) != 0 || strcasecmp(peer, remote.c_str()) != 0) continue;
        found = true;
        entry->uid = uid;
        entry->inode = fields == 5 ? inode : 0;
        entry->live = state == kEstablished || state == kSynReceived;
    }
    fclose(table);
    return found;
}

}  // namespace

bool SocketOwner::find(const struct sockaddr* local, const struct sockaddr* remote, Entry* entry) {
    *entry = Entry();
    if (local->sa_family != remote->sa_family || (local->sa_family != AF_INET && local->sa_family != AF_INET6))
        return false;
    // The kernel lists the tables a page at a time and may pass over an entry
    // while other connections come and go: a socket not seen is looked for
    // again before it counts as not there.
    for (int pass = 0; pass < 3; pass++) {
        if (local->sa_family == AF_INET && findIn("/proc/net/tcp", tableEnd(local, 1), tableEnd(remote, 1), entry))
            return true;
        if (findIn("/proc/net/tcp6", tableEnd(local, 4), tableEnd(remote, 4), entry)) return true;
    }
    return false;
}

bool SocketOwner::peerOf(Socket socket, Entry* entry) {
    *entry = Entry();
    struct sockaddr_storage local, peer;
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    memset(&local, 0, sizeof local);
    memset(&peer, 0, sizeof peer);
    if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
        return false;
    // The peer's entry has the ends the other way round.
    return find(reinterpret_cast<const struct sockaddr*>(&peer), reinterpret_cast<const struct sockaddr*>(&local),
                entry);
}

bool SocketOwner::trustedUid(long uid) { return uid == 0 || uid == (long)geteuid(); }

bool SocketOwner::trusted(const Entry& entry, std::string* user) {
    *user = entry.uid >= 0 ? std::to_string(entry.uid) : "unknown";
    return entry.live && entry.uid >= 0 && trustedUid(entry.uid);
}
