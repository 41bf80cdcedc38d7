// Fuzz target for the SNMP engine's BER decoders: the input is walked as a
// run of elements, constructed ones (sequences, PDUs) recursively, every
// primitive through the decoder of its tag (an unknown tag through all of
// them). Beyond crashes and sanitizer reports it checks that
//   - a decoder that succeeds consumed exactly what it says, inside the input;
//   - every decoded value encodes again (back to front) and decodes to the
//     same value; a decoded OID is always encodable;
//   - the display text of every decoded value can be made.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "snmp_dp/engine/snmp_ber.h"
#include "snmp_dp/engine/snmp_container.h"

namespace {

const int kMaxDepth = 32;

void check(bool ok) {
    if (!ok) abort();
}

// A decoder's result must lie in [p, p + before] and account for what it took.
void consumed(const uint8_t* p, uint32_t before, const uint8_t* next, uint32_t after) {
    check(next >= p && next <= p + before);
    check(before - after == static_cast<uint32_t>(next - p));
}

// Encodes c and decodes the element again; returns the octets written.
std::vector<uint8_t> encode(const snmp_container* c) {
    std::vector<uint8_t> buffer(2048);
    uint8_t* pos = buffer.data() + buffer.size();
    uint32_t free = static_cast<uint32_t>(buffer.size());
    int rc = asn_encode_primitive_reverse(&pos, &free, c);
    if (rc != 0) return {};
    check(free == static_cast<uint32_t>(pos - buffer.data()));
    return std::vector<uint8_t>(pos, buffer.data() + buffer.size());
}

void showText(const snmp_container* c) {
    char* text = snmp_value_to_string_format(c, 0);
    check(text != nullptr);
    free(text);
}

// A value container of the decoded value, its display text and its encoding.
std::vector<uint8_t> reencode(uint8_t tag, const void* value, uint32_t length) {
    snmp_container* c = snmp_create_value_container(value, length, tag, 0);
    check(c != nullptr);
    showText(c);
    std::vector<uint8_t> wire = encode(c);
    snmp_free_container(c);
    return wire;
}

void roundTripNumber(uint8_t tag, const void* value, uint32_t length) {
    std::vector<uint8_t> wire = reencode(tag, value, length);
    check(!wire.empty());
    uint32_t remaining = static_cast<uint32_t>(wire.size());
    uint8_t t = 0;
    const uint8_t* end = nullptr;
    if (tag == ASN_INTEGER) {
        int32_t v;
        end = asn_decode_int(wire.data(), &remaining, &t, &v);
        check(end != nullptr && memcmp(&v, value, 4) == 0);
    } else if (tag == ASN_COUNTER64) {
        uint32_t pair[2];
        end = asn_decode_u_int64(wire.data(), &remaining, &t, pair, 8);
        check(end != nullptr && memcmp(pair, value, 8) == 0);
    } else {
        uint32_t v;
        end = asn_decode_u_int(wire.data(), &remaining, &t, &v);
        check(end != nullptr && memcmp(&v, value, 4) == 0);
    }
    check(t == tag && remaining == 0);
}

void roundTripOctets(uint8_t tag, const uint8_t* octets, uint32_t length) {
    std::vector<uint8_t> wire = reencode(tag, octets, length);
    if (wire.empty()) {
        check(length > 2000);  // only what the buffer cannot hold fails
        return;
    }
    std::vector<uint8_t> again(length + 1);
    uint32_t capacity = length, remaining = static_cast<uint32_t>(wire.size());
    uint8_t t = 0;
    check(asn_decode_string(wire.data(), &remaining, &t, again.data(), &capacity) != nullptr);
    check(t == tag && capacity == length && remaining == 0 && memcmp(again.data(), octets, length) == 0);
}

void roundTripOid(const uint32_t* subids, uint32_t count) {
    snmp_container* c = snmp_create_container(SNMP_REP_OID, count > 0 ? count : 1);
    check(c != nullptr);
    c->smi_type = ASN_OBJECT_ID;
    if (count > 0) {
        snmp_container* f = snmp_fill_container_with_oid_by_int(c, subids, count);
        check(f != nullptr);
        c = f;
    }
    showText(c);
    std::vector<uint8_t> wire = encode(c);
    check(!wire.empty() || count > 300);
    if (!wire.empty()) {
        std::vector<uint32_t> again(count + 2);
        uint32_t n = count + 2, remaining = static_cast<uint32_t>(wire.size());
        uint8_t t = 0;
        check(asn_decode_oid(wire.data(), &remaining, &t, again.data(), &n) != nullptr);
        check(n == count && remaining == 0 && memcmp(again.data(), subids, count * sizeof(uint32_t)) == 0);
    }
    snmp_free_container(c);
}

// Runs the decoder of one tag on the element at p; false when it failed.
bool decodePrimitive(uint8_t kind, const uint8_t* p, uint32_t n) {
    uint32_t remaining = n;
    uint8_t tag = 0;
    const uint8_t* next = nullptr;
    switch (kind) {
    case ASN_INTEGER: {
        int32_t v;
        next = asn_decode_int(p, &remaining, &tag, &v);
        if (next != nullptr) roundTripNumber(ASN_INTEGER, &v, 4);
        break;
    }
    case ASN_COUNTER32: {
        uint32_t v;
        next = asn_decode_u_int(p, &remaining, &tag, &v);
        if (next != nullptr) roundTripNumber(ASN_COUNTER32, &v, 4);
        break;
    }
    case ASN_COUNTER64: {
        uint32_t pair[2];
        next = asn_decode_u_int64(p, &remaining, &tag, pair, 8);
        if (next != nullptr) roundTripNumber(ASN_COUNTER64, pair, 8);
        break;
    }
    case ASN_OCTET_STRING: {
        uint8_t buffer[4096];
        uint32_t length = sizeof buffer;
        next = asn_decode_string(p, &remaining, &tag, buffer, &length);
        if (next != nullptr) roundTripOctets(ASN_OCTET_STRING, buffer, length);
        else check(length == sizeof buffer);
        break;
    }
    case ASN_OBJECT_ID: {
        uint32_t subids[128];
        uint32_t count = 128;
        next = asn_decode_oid(p, &remaining, &tag, subids, &count);
        if (next != nullptr) {
            check(count <= 128);
            roundTripOid(subids, count);
        }
        break;
    }
    default:
        next = asn_decode_NULL(p, &remaining, &tag);
        break;
    }
    if (next == nullptr) return false;
    consumed(p, n, next, remaining);
    check(tag == p[0]);
    return true;
}

uint8_t kindOf(uint8_t tag) {
    switch (tag) {
    case ASN_INTEGER: return ASN_INTEGER;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS: return ASN_COUNTER32;
    case ASN_COUNTER64: return ASN_COUNTER64;
    case ASN_OCTET_STRING:
    case ASN_OPAQUE:
    case ASN_IPADDRESS: return ASN_OCTET_STRING;
    case ASN_OBJECT_ID: return ASN_OBJECT_ID;
    case ASN_NULL:
    case ASN_NO_SUCH_OBJECT:
    case ASN_NO_SUCH_INSTANCE:
    case ASN_END_OF_MIB_VIEW: return ASN_NULL;
    default: return 0;
    }
}

void walk(const uint8_t* p, uint32_t n, int depth) {
    while (n > 0 && depth < kMaxDepth) {
        uint32_t remaining = n, content = 0;
        uint8_t tag = 0;
        const uint8_t* c = asn_decode_sub_header(p, &remaining, &content, &tag);
        if (c == nullptr) {
            // Every decoder must refuse what the header reader refuses.
            for (uint8_t kind : {ASN_INTEGER, ASN_COUNTER32, ASN_COUNTER64, ASN_OCTET_STRING, ASN_OBJECT_ID})
                check(!decodePrimitive(kind, p, n));
            return;
        }
        consumed(p, n, c, remaining);
        check(content <= remaining);
        if (tag & 0x20) {
            walk(c, content, depth + 1);
        } else if (kindOf(tag) != 0) {
            decodePrimitive(kindOf(tag), p, n);
        } else {
            for (uint8_t kind : {ASN_INTEGER, ASN_COUNTER32, ASN_COUNTER64, ASN_OCTET_STRING, ASN_OBJECT_ID, ASN_NULL})
                decodePrimitive(kind, p, n);
        }
        p = c + content;
        n = remaining - content;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    uint32_t octets = 0;
    long length = asn_readlen(data, static_cast<uint32_t>(size), &octets);
    if (length >= 0) check(octets >= 1 && octets <= 5 && octets <= size);
    walk(data, static_cast<uint32_t>(size), 0);
    return 0;
}
