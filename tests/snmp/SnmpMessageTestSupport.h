// Messages on the wire for the tests of the codec, user-based security and
// the message handler: a small forward BER writer for hand-made datagrams
// (malformed ones included), message records with their own PDU records, a
// fixed clock, and a UDP socket pair that catches what the engine sends.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_codec.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "tests/snmp/SnmpTestSupport.h"

// ---------------------------------------------------------------- BER by hand

inline Bytes tlv(uint8_t tag, const Bytes& content) {
    // Picks the shortest length form: one octet up to 127, 0x81 and one octet up to 255, else 0x82
    // and two, so 300 becomes 82 01 2C. Content must stay below 65536 octets, as higher length
    // bits are dropped.
    Bytes out = {tag};
    size_t n = content.size();
    if (n < 128) {
        out.push_back(static_cast<uint8_t>(n));
    } else if (n < 256) {
        out.push_back(0x81);
        out.push_back(static_cast<uint8_t>(n));
    } else {
        out.push_back(0x82);
        out.push_back(static_cast<uint8_t>(n >> 8));
        out.push_back(static_cast<uint8_t>(n));
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}
inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes berInt(long v) {
    Bytes content;
    // Only the low 32 bits of v are written.
    for (int i = 3; i >= 0; i--) content.push_back(static_cast<uint8_t>(v >> (8 * i)));
    // Drops leading octets that only repeat the sign: 128 keeps its zero as 00 80, since 80 alone
    // would read as -128, while -1 shrinks to FF. One octet stays even for 0.
    while (content.size() > 1 && ((content[0] == 0 && !(content[1] & 0x80)) || (content[0] == 0xFF && (content[1] & 0x80))))
        content.erase(content.begin());
    return tlv(0x02, content);
}
inline Bytes berOctets(const std::string& s, uint8_t tag = 0x04) { return tlv(tag, Bytes(s.begin(), s.end())); }
inline Bytes berOid(const std::string& dotted) {
    std::vector<unsigned long> arcs;
    size_t at = 0;
    while (at < dotted.size()) {
        size_t dot = dotted.find('.', at);
        arcs.push_back(std::stoul(dotted.substr(at, dot - at)));
        at = dot == std::string::npos ? dotted.size() : dot + 1;
    }
    Bytes content;
    auto put = [&](unsigned long v) {
        // Groups of seven bits, highest first, with the top bit set on each but the last: 32473
        // gives 81 FD 59.
        Bytes group = {static_cast<uint8_t>(v & 0x7F)};
        for (v >>= 7; v != 0; v >>= 7) group.insert(group.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
        content.insert(content.end(), group.begin(), group.end());
    };
    // The first two arcs share one number, so dotted needs at least two: 1.3 gives 2B, and 2.999
    // gives 1079, sent as 88 37.
    put(arcs[0] * 40 + arcs[1]);
    for (size_t i = 2; i < arcs.size(); i++) put(arcs[i]);
    return tlv(0x06, content);
}
inline Bytes berNull() { return {0x05, 0x00}; }
inline Bytes varbind(const std::string& name, const Bytes& value) { return tlv(0x30, cat({berOid(name), value})); }
inline Bytes pdu(uint8_t type, long id, long status, long index, const Bytes& varbinds) {
    return tlv(type, cat({berInt(id), berInt(status), berInt(index), tlv(0x30, varbinds)}));
}
// Fits SNMPv2c as well, since the framing differs only in the version number: 0 for SNMPv1, 1 for
// SNMPv2c.
inline Bytes v1Message(long version, const std::string& community, const Bytes& pduBytes) {
    return tlv(0x30, cat({berInt(version), berOctets(community), pduBytes}));
}

// The parts of a version-3 message, each already BER.
struct V3Parts {
    Bytes msgID = berInt(1);
    Bytes maxSize = berInt(1500);
    Bytes flags = berOctets(std::string("\x04", 1));
    Bytes model = berInt(3);
    // engineID and scoped have no default and add no octets at all when left empty, so a
    // well-formed message needs both set.
    Bytes engineID;
    Bytes boots = berInt(0);
    Bytes time = berInt(0);
    Bytes user = berOctets("");
    Bytes auth = berOctets("");
    Bytes priv = berOctets("");
    Bytes scoped;
};
inline Bytes v3Message(const V3Parts& p) {
    Bytes usm = tlv(0x30, cat({p.engineID, p.boots, p.time, p.user, p.auth, p.priv}));
    return tlv(0x30, cat({berInt(3), tlv(0x30, cat({p.msgID, p.maxSize, p.flags, p.model})), tlv(0x04, usm), p.scoped}));
}

// ---------------------------------------------------------------- records

inline snmp_net_addr loopback(uint16_t port) {
    const uint8_t ip[4] = {127, 0, 0, 1};
    return snmp_udp_address(ip, port);
}

// A message record with its own PDU and Trap-PDU records.
struct MessageRecord {
    snmp_message m = {};
    char community[256] = {};
    snmp_net_addr origin = loopback(40000);
    explicit MessageRecord(uint32_t slots = 16, int32_t communityCapacity = 256) {
        // m points into this object (community and origin), which is why copying is deleted.
        // communityCapacity may be lowered to try the decoder's limit but must not exceed the 256
        // octets of community.
        m.community = community;
        m.community_capacity = communityCapacity;
        m.pdu = snmp_create_snmp_request(SNMP_VERSION_1, slots);
        m.pdu_capacity = slots;
        m.trap = snmp_create_trap_pdu(slots);
        m.trap_capacity = slots;
        m.origin = &origin;
    }
    ~MessageRecord() {
        snmp_free_snmp_request(m.pdu);
        snmp_free_trap_pdu(m.trap);
    }
    MessageRecord(const MessageRecord&) = delete;
    MessageRecord& operator=(const MessageRecord&) = delete;

    int decode(Bytes& wire, uint32_t flags = 0) {
        snmp_msg_buffer b = {wire.data(), static_cast<uint32_t>(wire.size()), wire.data(),
                             static_cast<uint32_t>(wire.size()), flags};
        return snmp_decode_message(&m, &b);
    }
};

// The message encoded (rc into *rc); empty on failure.
inline Bytes encode(snmp_message* m, int* rc = nullptr) {
    // The static buffer is shared by all calls, so two threads must not encode at once; the result
    // is a copy and outlives the next call.
    static uint8_t buffer[SNMP_MSG_BUFFER_SIZE];
    snmp_msg_buffer b = {buffer, sizeof buffer, nullptr, 0, 0};
    int result = snmp_encode_message(&b, m);
    if (rc != nullptr) *rc = result;
    // The message is read from b.start, which the encoder sets, as it need not begin at the
    // buffer's first octet.
    return result == 0 ? Bytes(b.start, b.start + b.length) : Bytes();
}

// A version-1 community store entry for name, taken from anyone, with the
// access-control mask (bit n: PDU type 0xA0 + n).
inline void storeCommunity(const char* name, uint8_t mask) {
    snmp_manager_pair anyone = {0, 0};
    snmp_community_data c = {SNMP_DOMAIN_UDP, reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                             static_cast<uint32_t>(strlen(name)), 0, 1, &anyone};
    ASSERT_EQ(snmp_add_community(&c), 0);
    // A mask of 0x03 covers GET and GETNEXT, 0x08 only SET.
    snmp_acl_data acl = {mask, SNMP_ACL_COMMUNITY, c.name, c.name_len, SNMP_DOMAIN_UDP};
    ASSERT_EQ(snmp_add_acl_entry(&acl), 0);
}

// ---------------------------------------------------------------- clock

struct FixedClock {
    // Returned by reference so that a test can move the time; the value is static and carries over
    // from one FixedClock to the next.
    static time_t& now() {
        static time_t value = 1000000;
        return value;
    }
    static void read(struct timespec* t) {
        t->tv_sec = now();
        t->tv_nsec = 0;
    }
    static void sleep(long) {}
    FixedClock() {
        static const UTL1_TimeSeam seam = {read, sleep};
        UTL1_SetTimeSeam(&seam);
    }
    // The seam is global, so the end of one FixedClock ends it for any other still alive.
    ~FixedClock() { UTL1_SetTimeSeam(nullptr); }
};

// ---------------------------------------------------------------- the wire

// The engine sends from snmp_request_socket; peer is where its answers go.
struct Wire {
    int engineSocket = -1;
    int peer = -1;
    snmp_net_addr peerAddress;
    Wire() {
        // Port 0 lets the system pick free ports; getsockname then tells which one the peer got.
        snmp_net_addr any = loopback(0);
        engineSocket = snmp_udp_open(&any);
        peer = snmp_udp_open(&any);
        struct sockaddr_in in = {};
        socklen_t length = sizeof in;
        getsockname(peer, reinterpret_cast<struct sockaddr*>(&in), &length);
        snmp_net_addr_from_sockaddr(&in, &peerAddress);
        snmp_request_socket = engineSocket;
    }
    ~Wire() {
        // Reset before the close, so that the engine's global does not name a closed descriptor.
        // That global holds one socket, so only one Wire should live at a time.
        snmp_request_socket = -1;
        close(engineSocket);
        close(peer);
    }
    Wire(const Wire&) = delete;
    Wire& operator=(const Wire&) = delete;

    // The next datagram sent to the peer within ms; empty when none came.
    Bytes receive(int ms = 1000) {
        // poll bounds the wait, as recv alone could block. An empty datagram or an error gives the
        // same empty result as a timeout.
        struct pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        // Larger than any UDP payload, so nothing is cut off.
        uint8_t buffer[65536];
        ssize_t n = recv(peer, buffer, sizeof buffer, 0);
        return n > 0 ? Bytes(buffer, buffer + n) : Bytes();
    }
};
