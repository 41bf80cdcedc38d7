#include "platform/http/PeerOwner.h"

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include <string>

namespace wbs1 {

namespace {

// Kernel connection states that name the socket's real owner.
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
std::string tableEnd(const struct sockaddr_storage& address, int count) {
    if (address.ss_family == AF_INET) {
        const struct sockaddr_in* v4 = reinterpret_cast<const struct sockaddr_in*>(&address);
        uint32_t words[4] = {0, 0, htonl(0x0000FFFFu), v4->sin_addr.s_addr};
        return count == 1 ? tableEnd(&words[3], 1, ntohs(v4->sin_port)) : tableEnd(words, 4, ntohs(v4->sin_port));
    }
    const struct sockaddr_in6* v6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
    uint32_t words[4];
    memcpy(words, &v6->sin6_addr, sizeof words);
    return tableEnd(words, 4, ntohs(v6->sin6_port));
}

// The owner listed for the entry whose ends are own and remote; -1 when
// none is, or it is in a state whose owner the table does not keep.
long findOwner(const char* path, const std::string& own, const std::string& remote) {
    FILE* table = fopen(path, "re");
    if (table == nullptr) return -1;
    long owner = -1;
    char line[512];
    bool heading = true;
    while (fgets(line, sizeof line, table) != nullptr) {
        if (heading) {
            heading = false;
            continue;
        }
        // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ...
        char local[64], peer[64];
        unsigned state = 0;
        long uid = -1;
        if (sscanf(line, "%*s %63s %63s %x %*s %*s %*s %ld", local, peer, &state, &uid) != 4) continue;
        if (strcasecmp(local, own.c_str()) != 0 || strcasecmp(peer, remote.c_str()) != 0) continue;
        if (state == kEstablished || state == kSynReceived) owner = uid;
        break;
    }
    fclose(table);
    return owner;
}

}  // namespace

long peerOwner(SocketHandle fd) {
    struct sockaddr_storage local, peer;
    socklen_t localLength = sizeof local, peerLength = sizeof peer;
    memset(&local, 0, sizeof local);
    memset(&peer, 0, sizeof peer);
    if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(fd, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0 ||
        local.ss_family != peer.ss_family || (peer.ss_family != AF_INET && peer.ss_family != AF_INET6))
        return -1;
    // The peer's entry has the ends the other way round.
    if (peer.ss_family == AF_INET) {
        long owner = findOwner("/proc/net/tcp", tableEnd(peer, 1), tableEnd(local, 1));
        if (owner >= 0) return owner;
    }
    return findOwner("/proc/net/tcp6", tableEnd(peer, 4), tableEnd(local, 4));
}

}  // namespace wbs1
