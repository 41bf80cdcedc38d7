// The engine's UDP transport: the socket it sends from, host lookup, and the
// conversions between socket addresses and the engine's transport addresses.
// The manager's start-up (snmp_init), or a front end, opens the socket
// (snmp_udp_open) and hands it over in snmp_request_socket; the generator
// sends every message through send_snmp_message.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_records.h"

struct sockaddr_in;

// The socket the engine sends from; -1 while none is open.
extern int snmp_request_socket GUARDED_BY(snmp_engine_mutex());
// The manager's trap socket (snmp_init with a trap socket); -1 while none
// is open.
extern int snmp_trap_socket GUARDED_BY(snmp_engine_mutex());

// Sends one datagram to a UDP address (dumped first when dolog has bit
// value 2). 0; SNMP_RC_NO_CONNECTION without a socket or when the
// send fails; SNMP_RC_INVALID_SNMP_DOMAIN for another domain.
int send_snmp_message(const snmp_net_addr* address, const uint8_t* data, uint32_t length);
// The same, under its second name.
int asend_snmp_message(const snmp_net_addr* address, const uint8_t* data, uint32_t length);

// The IPv4 address of a host name or dotted text into address[4]: 0, or
// SNMP_RC_NOK when it does not resolve.
int snmp_lookup_host(const char* host, uint8_t address[4]);
// A UDP socket bound to the local address, which no child process inherits;
// -1 on failure.
int snmp_udp_open(const snmp_net_addr* local);

// The UDP transport address of an IPv4 address (4 octets) and a port.
snmp_net_addr snmp_udp_address(const uint8_t address[4], uint16_t port);
// A UDP transport address from an IPv4 socket address, and back.
void snmp_net_addr_from_sockaddr(const struct sockaddr_in* in, snmp_net_addr* out);
void snmp_net_addr_to_sockaddr(const snmp_net_addr* address, struct sockaddr_in* out);
