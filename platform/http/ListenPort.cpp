// ListenPort: see ListenPort.h.
#include "platform/http/ListenPort.h"

#include <string.h>

namespace wbs1 {
namespace ListenPort {

bool isLoopback(const struct sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const struct sockaddr_in* v4 = reinterpret_cast<const struct sockaddr_in*>(&address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const struct sockaddr_in6* v6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        // A mapped address ::ffff:a.b.c.d keeps its IPv4 octets in bytes 12 to 15, so byte 12 is
        // the one to compare with 127.
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string numericHost(const struct sockaddr_storage& address, SocketLength length) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

WBS1_stc_t bindAll(const char* host, int wantedPort, std::vector<SocketHandle>* fds, int* port, std::string* why) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // AI_PASSIVE turns a null host into the wildcard addresses. AI_NUMERICSERV keeps the port text
    // from being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    std::string portText = std::to_string(wantedPort);
    int rc = getaddrinfo(host, portText.c_str(), &hints, &found);
    if (rc != 0) {
        *why = "cannot resolve the listen address: " + net::resolverErrorText(rc);
        return WBS1_E_LISTEN;
    }
    *port = wantedPort;
    WBS1_stc_t status = WBS1_OK;
    for (struct addrinfo* a = found; a != nullptr && status == WBS1_OK; a = a->ai_next) {
        SocketHandle fd = net::openSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == kNoSocket) {
            int error = net::lastError();
            if (net::familyMissing(error)) continue;
            *why = "socket: " + net::errorText(error);
            status = WBS1_E_LISTEN;
            break;
        }
        net::bindExclusively(fd);
        int on = 1;
        // Without V6ONLY the IPv6 wildcard socket could also claim the port for IPv4, and the
        // separate IPv4 bind would then fail as in use.
        if (a->ai_family == AF_INET6)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
        // The port is written again for each address because *port may have changed since the
        // lookup: with wantedPort 0 the first socket binds port 0, and if it gets 40123 the next
        // address is bound to 40123.
        if (a->ai_family == AF_INET)
            reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_port = htons((uint16_t)*port);
        else if (a->ai_family == AF_INET6)
            reinterpret_cast<struct sockaddr_in6*>(a->ai_addr)->sin6_port = htons((uint16_t)*port);
        if (bind(fd, a->ai_addr, (SocketLength)a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            // The error is taken before closeSocket, which may overwrite it.
            int error = net::lastError();
            net::closeSocket(fd);
            if (net::addressMissing(error) || net::familyMissing(error)) continue;
            *why = "cannot listen on port " + std::to_string(*port) + ": " + net::errorText(error);
            status = WBS1_E_LISTEN;
            break;
        }
        if (*port == 0) {
            struct sockaddr_storage bound;
            SocketLength length = sizeof bound;
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length);
            *port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
        }
        fds->push_back(fd);
    }
    freeaddrinfo(found);
    if (status == WBS1_OK && fds->empty()) {
        *why = std::string("no address to listen on for ") + (host != nullptr ? host : "*");
        status = WBS1_E_LISTEN;
    }
    // This closes everything in fds, not just the sockets added here, so the caller should pass an
    // empty list.
    if (status != WBS1_OK) {
        for (SocketHandle fd : *fds) net::closeSocket(fd);
        fds->clear();
    }
    return status;
}

}  // namespace ListenPort
}  // namespace wbs1
