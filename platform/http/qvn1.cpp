// This host's address on the network and its name.
#include "platform/http/qvn1.h"

#include <stddef.h>
#include <string.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "platform/http/Sockets.h"

// The four leading 4-byte fields, the 256 address bytes and the last field add up to 16 + 256 + 4
// = 276. Callers must pass exactly this size, so a layout change has to fail at compile time.
static_assert(sizeof(QVN1_protseq_t) == 276, "the protocol sequence record is 276 bytes");
static_assert(offsetof(QVN1_protseq_t, addressLength) == 12, "the address length is at byte 12");
static_assert(offsetof(QVN1_protseq_t, address) == 16, "the address is at byte 16");

namespace {

// A family other than IPv4 or IPv6 also yields true, so the searches below skip it.
bool isLoopbackOrAny(const struct sockaddr* address) {
    if (address->sa_family == AF_INET) {
        uint32_t v4 = ntohl(reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr.s_addr);
        return (v4 >> 24) == 127 || v4 == 0;
    }
    if (address->sa_family == AF_INET6) {
        const struct in6_addr& v6 = reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
               (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return true;
}

// A length of 0 marks an unsupported family; store and QVN1_AddressToName both refuse on it.
wbs1::SocketLength lengthOf(int family) {
    return family == AF_INET ? sizeof(struct sockaddr_in) : family == AF_INET6 ? sizeof(struct sockaddr_in6) : 0;
}

bool store(const struct sockaddr* address, QVN1_protseq_t* record) {
    wbs1::SocketLength length = lengthOf(address->sa_family);
    if (length == 0) return false;
    memcpy(record->address, address, length);
    record->family = address->sa_family;
    record->addressLength = (int32_t)length;
    return true;
}

// The first address of host that is neither loopback nor a wildcard.
bool firstRoutable(const char* host, QVN1_protseq_t* record) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    // Fixing the socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0) return false;
    bool done = false;
    for (struct addrinfo* a = found; a != nullptr && !done; a = a->ai_next)
        if (!isLoopbackOrAny(a->ai_addr)) done = store(a->ai_addr, record);
    // Freeing is fine here because store copied the address into the record.
    freeaddrinfo(found);
    return done;
}

// The first interface address that is up and not loopback, IPv4 first.
bool firstInterface(QVN1_protseq_t* record) {
    const std::vector<struct sockaddr_storage> addresses = wbs1::net::interfaceAddresses();
    // With the family as the outer loop, an IPv4 address on the last interface still beats an IPv6
    // address on the first.
    for (int family : {AF_INET, AF_INET6}) {
        for (const struct sockaddr_storage& address : addresses) {
            const struct sockaddr* a = reinterpret_cast<const struct sockaddr*>(&address);
            if (a->sa_family == family && !isLoopbackOrAny(a) && store(a, record)) return true;
        }
    }
    return false;
}

}  // namespace

QVN1_stc_t QVN1_QueryProtseq(int selector, void* record, int size) {
    TLG1_BLOCK("QVN1_QueryProtseq");
    if (selector != QVN1_PROTSEQ_IP_TCP || record == nullptr || size != (int)sizeof(QVN1_protseq_t))
        return QVN1_E_ARGUMENT;
    QVN1_protseq_t* out = static_cast<QVN1_protseq_t*>(record);
    memset(out, 0, sizeof *out);
    out->selector = selector;
    wbs1::SocketLibrary sockets;

    const char* listen = UTL1_GetEnv("WBS1_LISTEN_ADDRESS", nullptr);
    // A setting that is a wildcard, resolves only to loopback or does not resolve at all is no
    // error; the search moves on to the host name.
    if (listen != nullptr && listen[0] != '\0' && strcmp(listen, "*") != 0 && firstRoutable(listen, out))
        return QVN1_OK;
    char host[256] = "";
    // The buffer starts zeroed and its last byte is withheld, so a truncated name still ends in
    // NUL.
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0' && firstRoutable(host, out)) return QVN1_OK;
    if (firstInterface(out)) return QVN1_OK;

    struct sockaddr_in loopback;
    memset(&loopback, 0, sizeof loopback);
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    store(reinterpret_cast<const struct sockaddr*>(&loopback), out);
    TLG1_TRACE(TLG1_DETAIL, "No address other than loopback\n");
    return QVN1_OK;
}

QVN1_stc_t QVN1_AddressToName(const void* address, int addressLength, char* name, int* size, int* flags) {
    if (address == nullptr || name == nullptr || size == nullptr || *size <= 0) return QVN1_E_ARGUMENT;
    const struct sockaddr* socketAddress = static_cast<const struct sockaddr*>(address);
    // The family must lie within the given bytes before it is read. An unsupported family then
    // fails too, as its length 0 cannot equal addressLength.
    if (addressLength < (int)sizeof(socketAddress->sa_family) ||
        lengthOf(socketAddress->sa_family) != (wbs1::SocketLength)addressLength)
        return QVN1_E_ARGUMENT;
    wbs1::SocketLibrary sockets;
    bool numeric = flags != nullptr && (*flags & QVN1_NUMERIC);
    // Cleared before the lookup, so later failures also leave 0 here.
    if (flags != nullptr) *flags = 0;

    char host[NI_MAXHOST] = "";
    // NI_NAMEREQD makes a nameless address fail instead of coming back as digits, so the branch
    // below formats every numeric result. EAI_NONAME sends a numeric request there directly.
    int rc = numeric ? EAI_NONAME
                     : getnameinfo(socketAddress, (wbs1::SocketLength)addressLength, host, sizeof host, nullptr, 0,
                                   NI_NAMEREQD);
    std::string text;
    if (rc == 0) {
        text = host;
    } else {
        if (getnameinfo(socketAddress, (wbs1::SocketLength)addressLength, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) != 0)
            return QVN1_E_NO_ADDRESS;
        text = socketAddress->sa_family == AF_INET6 ? "[" + std::string(host) + "]" : std::string(host);
    }
    text = "ip.tcp:" + text;
    if ((int)text.size() + 1 > *size) {
        *size = (int)text.size() + 1;
        return QVN1_E_SPACE;
    }
    memcpy(name, text.c_str(), text.size() + 1);
    *size = (int)text.size();
    return QVN1_OK;
}
