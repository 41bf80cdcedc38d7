/*
 * Sends the engine's datagrams over IPv4 UDP and converts between socket addresses and the
 * engine's own address type. snmp_udp_open only returns a bound descriptor; sending works once the
 * caller has stored it in snmp_request_socket. Ports are in host order inside the engine and in
 * network order in a sockaddr_in, while address octets keep the same order in both.
 */
#include "snmp_dp/engine/snmp_transport.h"

#include <stdio.h>
#include <string.h>

#include "snmp_dp/engine/snmp_dump.h"
#include "snmp_dp/engine/snmp_platform.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_settings.h"

int snmp_request_socket GUARDED_BY(snmp_engine_mutex()) = -1;
int snmp_trap_socket GUARDED_BY(snmp_engine_mutex()) = -1;

snmp_net_addr snmp_udp_address(const uint8_t address[4], uint16_t port) {
    snmp_net_addr a;
    memset(&a, 0, sizeof a);
    a.domain = SNMP_DOMAIN_UDP;
    memcpy(a.u.ip.address, address, 4);
    a.u.ip.port = port;
    return a;
}

void snmp_net_addr_from_sockaddr(const struct sockaddr_in* in, snmp_net_addr* out) {
    *out = snmp_udp_address(reinterpret_cast<const uint8_t*>(&in->sin_addr.s_addr), ntohs(in->sin_port));
}

void snmp_net_addr_to_sockaddr(const snmp_net_addr* address, struct sockaddr_in* out) {
    memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    memcpy(&out->sin_addr.s_addr, address->u.ip.address, 4);
    out->sin_port = htons(address->u.ip.port);
}

int send_snmp_message(const snmp_net_addr* address, const uint8_t* data, uint32_t length) {
    SnmpEngineLock lock;
    // The domain is tested first because the conversion below reads the IP member of the union.
    if (address == nullptr || address->domain != SNMP_DOMAIN_UDP) return SNMP_RC_INVALID_SNMP_DOMAIN;
    if (snmp_request_socket < 0) return SNMP_RC_NO_CONNECTION;
    if ((dolog & 2) || (tracing & 0xC0)) log_bfr(data, length, "outgoing");
    struct sockaddr_in to;
    snmp_net_addr_to_sockaddr(address, &to);
    ssize_t sent = sendto(snmp_request_socket, reinterpret_cast<const char*>(data), length, 0,
                          reinterpret_cast<struct sockaddr*>(&to), sizeof to);
    if (sent < 0) {
        snmp_socket_perror("sendto():");
        return SNMP_RC_NO_CONNECTION;
    }
    // A datagram cannot be completed by a second send, so a short count is reported as a failure.
    if (sent != static_cast<ssize_t>(length)) {
        printf("Only %d out of %lu bytes sent\n", static_cast<int>(sent), static_cast<unsigned long>(length));
        return SNMP_RC_NO_CONNECTION;
    }
    if (tracing & 0xE0)
        printf("%s(%d): Sent SNMP packet on fd %d to %s port %u\n", snmp_strip_path(__FILE__), __LINE__,
               snmp_request_socket, inet_ntoa(to.sin_addr), static_cast<unsigned>(address->u.ip.port));
    return 0;
}

int asend_snmp_message(const snmp_net_addr* address, const uint8_t* data, uint32_t length) {
    return send_snmp_message(address, data, length);
}

int snmp_lookup_host(const char* host, uint8_t address[4]) {
    if (host == nullptr) return -1;
    struct addrinfo hints = {};
    // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in valid. Of several
    // addresses found, the first is used.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    struct addrinfo* found = nullptr;
    // address is written only after a successful lookup, so a failure leaves the caller's octets
    // unchanged.
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return -1;
    const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(found->ai_addr);
    memcpy(address, &in->sin_addr.s_addr, 4);
    freeaddrinfo(found);
    return 0;
}

// The caller owns the returned descriptor. A local port of 0 lets the system choose a free one.
int snmp_udp_open(const snmp_net_addr* local) {
    int fd = snmp_udp_socket();
    if (fd < 0) {
        snmp_socket_perror("socket");
        return -1;
    }
    struct sockaddr_in in;
    snmp_net_addr_to_sockaddr(local, &in);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&in), sizeof in) != 0) {
        // Reported before the close, which could otherwise replace the error code left by bind.
        snmp_socket_perror("bind");
        snmp_close_socket(fd);
        return -1;
    }
    return fd;
}
