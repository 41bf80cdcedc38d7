// QVN1: the network library's two calls that name this host on the network.
//
// The host's address for a protocol sequence comes back as an opaque address
// (a socket address); QVN1_AddressToName turns it into "ip.tcp:<host>", where
// <host> is the address's name, or the numeric address ("[...]" for IPv6)
// when it has no name. The text after the first ':' is thus usable as the
// host of a URL.
#pragma once

#include <stdint.h>

typedef uint32_t QVN1_stc_t;

enum : QVN1_stc_t {
    QVN1_OK = 0,
    QVN1_E_ARGUMENT = 0x7C4D0001,   // a null pointer, a bad size or selector
    QVN1_E_NO_ADDRESS = 0x7C4D0002, // the host has no usable address
    QVN1_E_SPACE = 0x7C4D0003,      // the name does not fit; *size holds the size needed
};

enum { QVN1_PROTSEQ_IP_TCP = 18 };

// The record QVN1_QueryProtseq fills (276 bytes).
typedef struct QVN1_protseq {
    int32_t selector;       // as asked
    int32_t family;         // AF_INET or AF_INET6
    int32_t reserved;
    int32_t addressLength;  // bytes of address in use
    unsigned char address[256];  // a struct sockaddr_in or sockaddr_in6
    int32_t reserved2;
} QVN1_protseq_t;

// The address other hosts reach this agent at, for selector
// QVN1_PROTSEQ_IP_TCP: the one address WBS1_LISTEN_ADDRESS names when it is
// set to a single address that is neither a wildcard nor loopback, else the
// first address of this host's name that is not loopback, else loopback.
// size must be sizeof(QVN1_protseq_t).
QVN1_stc_t QVN1_QueryProtseq(int selector, void* record, int size);

// QVN1_AddressToName flags.
enum { QVN1_NUMERIC = 1 };  // no name lookup: the numeric address

// Writes the NUL-terminated name of address (addressLength bytes, as from
// QVN1_QueryProtseq) into name, whose size is *size; *size receives the
// length written. *flags is read (QVN1_NUMERIC) and set to 0.
QVN1_stc_t QVN1_AddressToName(const void* address, int addressLength, char* name, int* size, int* flags);
