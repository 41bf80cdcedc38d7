// SocketOwner on UNIX: see SocketOwner.h.
#include "platform/baseservices/SocketOwner.h"

#include <errno.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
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

// What the kernel's socket diagnostics say of one socket.
enum class Diag { Found, NotThere, Unsure };

// Looks the socket up exactly, by its four-tuple, through NETLINK_SOCK_DIAG:
// no table is read, so nothing is passed over while other connections come
// and go. Unsure where the answer cannot be had (no netlink here) or does not
// name the owner: a connection still half-open in a listener's queue is
// listed without its listener's user.
Diag findByDiag(const struct sockaddr* local, const struct sockaddr* remote, SocketOwner::Entry* entry) {
    struct {
        struct nlmsghdr header;
        struct inet_diag_req_v2 request;
    } message;
    memset(&message, 0, sizeof message);
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    struct inet_diag_req_v2& request = message.request;
    request.sdiag_family = (unsigned char)local->sa_family;
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0u;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (local->sa_family == AF_INET) {
        const struct sockaddr_in* own = reinterpret_cast<const struct sockaddr_in*>(local);
        const struct sockaddr_in* peer = reinterpret_cast<const struct sockaddr_in*>(remote);
        request.id.idiag_sport = own->sin_port;
        request.id.idiag_dport = peer->sin_port;
        request.id.idiag_src[0] = own->sin_addr.s_addr;
        request.id.idiag_dst[0] = peer->sin_addr.s_addr;
    } else {
        const struct sockaddr_in6* own = reinterpret_cast<const struct sockaddr_in6*>(local);
        const struct sockaddr_in6* peer = reinterpret_cast<const struct sockaddr_in6*>(remote);
        request.id.idiag_sport = own->sin6_port;
        request.id.idiag_dport = peer->sin6_port;
        memcpy(request.id.idiag_src, &own->sin6_addr, sizeof own->sin6_addr);
        memcpy(request.id.idiag_dst, &peer->sin6_addr, sizeof peer->sin6_addr);
    }

    int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return Diag::Unsure;
    struct sockaddr_nl kernel;
    memset(&kernel, 0, sizeof kernel);
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &message, sizeof message, 0, reinterpret_cast<struct sockaddr*>(&kernel), sizeof kernel) !=
        (ssize_t)sizeof message) {
        close(fd);
        return Diag::Unsure;
    }
    alignas(struct nlmsghdr) char answer[8192];
    ssize_t length;
    do {
        length = recv(fd, answer, sizeof answer, 0);
    } while (length < 0 && errno == EINTR);
    close(fd);
    if (length < (ssize_t)sizeof(struct nlmsghdr)) return Diag::Unsure;
    const struct nlmsghdr* reply = reinterpret_cast<const struct nlmsghdr*>(answer);
    if (!NLMSG_OK(reply, (unsigned)length)) return Diag::Unsure;
    if (reply->nlmsg_type == NLMSG_ERROR) {
        if (reply->nlmsg_len < NLMSG_LENGTH(sizeof(struct nlmsgerr))) return Diag::Unsure;
        const struct nlmsgerr* error = static_cast<const struct nlmsgerr*>(NLMSG_DATA(reply));
        return error->error == -ENOENT ? Diag::NotThere : Diag::Unsure;
    }
    if (reply->nlmsg_type != SOCK_DIAG_BY_FAMILY || reply->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg)))
        return Diag::Unsure;
    const struct inet_diag_msg* socketInfo = static_cast<const struct inet_diag_msg*>(NLMSG_DATA(reply));
    if (socketInfo->idiag_state == kSynReceived) return Diag::Unsure;
    entry->uid = (long)socketInfo->idiag_uid;
    entry->inode = socketInfo->idiag_inode;
    entry->live = socketInfo->idiag_state == kEstablished;
    return Diag::Found;
}

}  // namespace

bool SocketOwner::find(const struct sockaddr* local, const struct sockaddr* remote, Entry* entry) {
    *entry = Entry();
    if (local->sa_family != remote->sa_family || (local->sa_family != AF_INET && local->sa_family != AF_INET6))
        return false;
    switch (findByDiag(local, remote, entry)) {
        case Diag::Found:
            return true;
        case Diag::NotThere:
            return false;
        case Diag::Unsure:
            *entry = Entry();
            break;
    }
    // Where the diagnostics cannot tell: the tables. The kernel lists them a
    // page at a time and may pass over an entry while other connections come
    // and go, so a socket not seen is looked for again before it counts as
    // not there.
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
