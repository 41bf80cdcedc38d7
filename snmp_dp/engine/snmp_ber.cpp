// BER primitives. Decoders check every length against the octets left before
// they touch the content: a datagram is outside input, and a length field is
// the one place where it can point a reader anywhere.
#include "snmp_dp/engine/snmp_ber.h"

#include <string.h>

namespace {

bool highTagForm(uint8_t tag) { return (tag & 0x1F) == 0x1F; }

// Tag and length of the element at p; the content pointer, or NULL when the
// header is malformed or the content runs past the octets left. *remaining
// is not changed; *whole gets the element's full size.
const uint8_t* element(const uint8_t* p, uint32_t remaining, uint8_t* tag, uint32_t* content, uint32_t* whole) {
    if (p == nullptr || remaining < 2) return nullptr;
    *tag = p[0];
    if (highTagForm(p[0])) return nullptr;
    uint32_t octets = 0;
    long length = asn_readlen(p + 1, remaining - 1, &octets);
    if (length < 0) return nullptr;
    uint64_t size = 1ULL + octets + static_cast<uint64_t>(length);
    if (size > remaining) return nullptr;
    *content = static_cast<uint32_t>(length);
    *whole = static_cast<uint32_t>(size);
    return p + 1 + octets;
}

// Content of a primitive element, consuming the whole element from *remaining.
const uint8_t* primitive(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t* content) {
    uint32_t whole = 0;
    const uint8_t* c = element(p, remaining != nullptr ? *remaining : 0, tag, content, &whole);
    if (c == nullptr) return nullptr;
    *remaining -= whole;
    return c;
}

// The first octet of a number's n content octets that carries its value:
// leading octets that only repeat the sign (00 before a clear top bit, and
// for a signed number FF before a set one) are passed over; an unsigned
// number passes over every leading 00. The last octet always counts.
const uint8_t* significant(const uint8_t* c, uint32_t n, bool isSigned) {
    const uint8_t* end = c + n;
    while (end - c > 1) {
        if (c[0] == 0x00 && (!isSigned || (c[1] & 0x80) == 0)) c++;
        else if (isSigned && c[0] == 0xFF && (c[1] & 0x80) != 0) c++;
        else break;
    }
    return c;
}

// Octets of an unsigned number: the fewest whose leading bit is clear.
unsigned unsignedWidth(uint64_t v) {
    unsigned n = 1;
    while (n < 9 && (v >> (8 * n - 1)) != 0) n++;
    return n;
}

unsigned signedWidth(int32_t v) {
    if (v >= -128 && v <= 127) return 1;
    if (v >= -32768 && v <= 32767) return 2;
    if (v >= -8388608 && v <= 8388607) return 3;
    return 4;
}

// Writes the low n octets of v big-endian before pos.
uint8_t* putNumber(uint8_t* pos, uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; i++) *--pos = i < 8 ? static_cast<uint8_t>(v >> (8 * i)) : 0;
    return pos;
}

// A number element: content of n octets, one length octet, the tag.
uint8_t* numberElement(uint8_t* pos, uint32_t* free, uint8_t tag, uint64_t v, unsigned n) {
    if (pos == nullptr || highTagForm(tag) || *free < n + 2) return nullptr;
    pos = putNumber(pos, v, n);
    *--pos = static_cast<uint8_t>(n);
    *--pos = tag;
    *free -= n + 2;
    return pos;
}

// Octets of one base-128 sub-identifier group.
unsigned groupWidth(uint64_t v) {
    unsigned n = 1;
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}

uint8_t* putGroup(uint8_t* pos, uint64_t v) {
    *--pos = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
    while (v != 0) {
        *--pos = static_cast<uint8_t>(0x80 | (v & 0x7F));
        v >>= 7;
    }
    return pos;
}

int encodeOid(uint8_t** pos, uint32_t* free, const snmp_container* c) {
    uint32_t n = c->size_in_use;
    const uint32_t* s = snmp_value_words(c);
    if (n == 0) {
        *--*pos = 0;
        *--*pos = ASN_OBJECT_ID;
        *free -= 2;
        return 0;
    }
    if (*free < n) return SNMP_RC_OUT_OF_BUFFER;
    if (s[0] > 2 || (n > 1 && s[0] < 2 && s[1] >= 40)) return SNMP_RC_INVALID_OID;
    uint64_t first = static_cast<uint64_t>(s[0]) * 40 + (n > 1 ? s[1] : 0);
    uint64_t content = groupWidth(first);
    for (uint32_t i = 2; i < n; i++) content += groupWidth(s[i]);
    // Long-form lengths carry one leading zero octet: 82 00 N, 83 00 H L.
    unsigned lengthOctets = content < 128 ? 1 : 3 + (content > 0xFF) + (content > 0xFFFF) + (content > 0xFFFFFF);
    if (1 + lengthOctets + content > *free) return SNMP_RC_OUT_OF_BUFFER;
    uint8_t* p = *pos;
    for (uint32_t i = n; i-- > 2;) p = putGroup(p, s[i]);
    p = putGroup(p, first);
    if (content < 128) {
        *--p = static_cast<uint8_t>(content);
    } else {
        p = putNumber(p, content, lengthOctets - 2);
        *--p = 0;
        *--p = static_cast<uint8_t>(0x80 | (lengthOctets - 1));
    }
    *--p = ASN_OBJECT_ID;
    *free -= static_cast<uint32_t>(1 + lengthOctets + content);
    *pos = p;
    return 0;
}

int encodeOctets(uint8_t** pos, uint32_t* free, uint8_t tag, const uint8_t* octets, uint32_t n) {
    if (static_cast<uint64_t>(*free) < static_cast<uint64_t>(n) + 4) return SNMP_RC_OUT_OF_BUFFER;
    uint8_t* p = *pos - n;
    memcpy(p, octets, n);
    uint32_t left = *free - (n + 1);  // the tag's octet is reserved first
    if (left < 5) return SNMP_RC_ENCODE_ERROR;
    p = asn_encode_len_reverse(p, &left, n);
    if (p == nullptr) return SNMP_RC_ENCODE_ERROR;
    *--p = tag;
    *free = left;
    *pos = p;
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- decoders

long asn_readlen(const uint8_t* p, uint32_t avail, uint32_t* octets) {
    if (p == nullptr || avail == 0) return -1;
    if (p[0] < 0x80) {
        if (octets != nullptr) *octets = 1;
        return p[0];
    }
    uint32_t n = p[0] & 0x7F;
    // 0x80 is the indefinite form; more than four octets cannot describe
    // anything that fits in a datagram.
    if (n == 0 || n > 4 || n >= avail) return -1;
    uint64_t length = 0;
    for (uint32_t i = 1; i <= n; i++) length = (length << 8) | p[i];
    if (octets != nullptr) *octets = n + 1;
    return static_cast<long>(length);
}

const uint8_t* asn_decode_length(const uint8_t* p, uint32_t avail, uint32_t* length) {
    uint32_t octets = 0;
    long n = asn_readlen(p, avail, &octets);
    if (n < 0) return nullptr;
    if (length != nullptr) *length = static_cast<uint32_t>(n);
    return p + octets;
}

const uint8_t* asn_decode_header(const uint8_t* p, uint32_t* remaining, uint32_t* content, uint8_t* tag) {
    uint32_t whole = 0;
    const uint8_t* c = element(p, remaining != nullptr ? *remaining : 0, tag, content, &whole);
    if (c == nullptr) return nullptr;
    *remaining = *content;
    return c;
}

const uint8_t* asn_decode_sub_header(const uint8_t* p, uint32_t* remaining, uint32_t* content, uint8_t* tag) {
    uint32_t whole = 0;
    const uint8_t* c = element(p, remaining != nullptr ? *remaining : 0, tag, content, &whole);
    if (c == nullptr) return nullptr;
    *remaining -= whole - *content;
    return c;
}

const uint8_t* asn_decode_NULL(const uint8_t* p, uint32_t* remaining, uint8_t* tag) {
    if (p == nullptr || remaining == nullptr || *remaining < 2) return nullptr;
    *tag = p[0];
    if (highTagForm(p[0]) || p[1] != 0) return nullptr;
    *remaining -= 2;
    return p + 2;
}

const uint8_t* asn_decode_int(const uint8_t* p, uint32_t* remaining, uint8_t* tag, int32_t* value) {
    *value = -1;
    uint32_t n = 0;
    const uint8_t* c = primitive(p, remaining, tag, &n);
    if (c == nullptr || *tag != ASN_INTEGER) return nullptr;
    // Some agents write 2^31 as 02 05 00 80 00 00 00: a value up to 2^32-1
    // keeps its last four octets. One beyond 32 bits would be read as
    // another number, an empty one as 0: neither is a number.
    const uint8_t* v = significant(c, n, true);
    const uint32_t width = n - static_cast<uint32_t>(v - c);
    if (n == 0 || width > 5 || (width == 5 && v[0] != 0)) return nullptr;
    uint32_t x = (v[0] & 0x80) ? 0xFFFFFFFFu : 0;
    for (uint32_t i = 0; i < width; i++) x = (x << 8) | v[i];
    *value = static_cast<int32_t>(x);
    return c + n;
}

const uint8_t* asn_decode_u_int(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t* value) {
    uint32_t n = 0;
    const uint8_t* c = primitive(p, remaining, tag, &n);
    if (c == nullptr) return nullptr;
    // The octets after leading zeros, at most four (a top bit set in the
    // first of four is taken as unsigned, as agents mean it).
    const uint8_t* v = significant(c, n, false);
    const uint32_t width = n - static_cast<uint32_t>(v - c);
    if (n == 0 || width > 4) return nullptr;
    uint32_t x = 0;
    for (uint32_t i = 0; i < width; i++) x = (x << 8) | v[i];
    *value = x;
    return c + n;
}

const uint8_t* asn_decode_u_int64(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t pair[2],
                                  uint32_t capacity) {
    if (capacity < 8) return nullptr;
    uint32_t n = 0;
    const uint8_t* c = primitive(p, remaining, tag, &n);
    if (c == nullptr) return nullptr;
    const uint8_t* v = significant(c, n, false);
    const uint32_t width = n - static_cast<uint32_t>(v - c);
    if (n == 0 || width > 8) return nullptr;
    uint64_t x = 0;
    for (uint32_t i = 0; i < width; i++) x = (x << 8) | v[i];
    pair[0] = static_cast<uint32_t>(x >> 32);
    pair[1] = static_cast<uint32_t>(x);
    return c + n;
}

const uint8_t* asn_decode_string(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint8_t* buffer,
                                 uint32_t* length) {
    uint32_t before = remaining != nullptr ? *remaining : 0;
    uint32_t n = 0;
    const uint8_t* c = primitive(p, remaining, tag, &n);
    if (c == nullptr) return nullptr;
    if (n > *length || (n > 0 && buffer == nullptr)) {
        *remaining = before;
        return nullptr;
    }
    if (n > 0) memcpy(buffer, c, n);
    *length = n;
    return c + n;
}

const uint8_t* asn_decode_oid(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t* subids,
                              uint32_t* count) {
    uint32_t capacity = *count;
    uint32_t n = 0;
    const uint8_t* c = primitive(p, remaining, tag, &n);
    if (c == nullptr) return nullptr;
    if (n == 0) {
        for (uint32_t i = 0; i < 2 && i < capacity; i++) subids[i] = 0;
        *count = 0;
        return c;
    }
    uint32_t produced = 0;
    uint64_t v = 0;
    bool inGroup = false;
    for (uint32_t i = 0; i < n; i++) {
        v = (v << 7) | (c[i] & 0x7F);
        // The first group holds two arcs: 2.x with x up to 2^32-1.
        if (v > (produced == 0 ? 0xFFFFFFFFULL + 80 : 0xFFFFFFFFULL)) return nullptr;
        inGroup = (c[i] & 0x80) != 0;
        if (inGroup) continue;
        if (produced == 0) {
            if (capacity < 2) return nullptr;
            subids[0] = v < 80 ? static_cast<uint32_t>(v / 40) : 2;
            subids[1] = v < 80 ? static_cast<uint32_t>(v % 40) : static_cast<uint32_t>(v - 80);
            produced = 2;
        } else {
            if (produced >= capacity) return nullptr;
            subids[produced++] = static_cast<uint32_t>(v);
        }
        v = 0;
    }
    if (inGroup) return nullptr;
    *count = produced;
    return c + n;
}

// ---------------------------------------------------------------- encoders

uint8_t* asn_encode_len_reverse(uint8_t* pos, uint32_t* free, uint32_t length) {
    if (pos == nullptr || *free < 5) return nullptr;
    if (length < 128) {
        *--pos = static_cast<uint8_t>(length);
        *free -= 1;
        return pos;
    }
    unsigned n = 1;
    while (n < 4 && (length >> (8 * n)) != 0) n++;
    pos = putNumber(pos, length, n);
    *--pos = static_cast<uint8_t>(0x80 | n);
    *free -= n + 1;
    return pos;
}

uint8_t* asn_encode_header_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, uint32_t length) {
    if (highTagForm(tag)) return nullptr;
    pos = asn_encode_len_reverse(pos, free, length);
    if (pos == nullptr || *free < 1) return nullptr;
    *--pos = tag;
    *free -= 1;
    return pos;
}

uint8_t* asn_encode_int_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, int32_t value) {
    return numberElement(pos, free, tag, static_cast<uint64_t>(static_cast<int64_t>(value)), signedWidth(value));
}

uint8_t* asn_encode_u_int_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, uint32_t value) {
    return numberElement(pos, free, tag, value, unsignedWidth(value));
}

uint8_t* asn_encode_string_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, const uint8_t* octets,
                                   uint32_t length) {
    if (pos == nullptr || highTagForm(tag) || *free < length || (length > 0 && octets == nullptr)) return nullptr;
    pos -= length;
    if (length > 0) memcpy(pos, octets, length);
    *free -= length;
    return asn_encode_header_reverse(pos, free, tag, length);
}

int asn_encode_primitive_reverse(uint8_t** pos, uint32_t* free, const snmp_container* c) {
    if (c == nullptr || pos == nullptr || *pos == nullptr || free == nullptr) return SNMP_RC_ENCODE_ERROR;
    uint8_t tag = c->smi_type;
    if (tag & 0x20) return SNMP_RC_ENCODE_ERROR;
    if (*free <= 1) return SNMP_RC_OUT_OF_BUFFER;
    const uint32_t* w = snmp_value_words(c);
    uint8_t* p = nullptr;
    switch (tag) {
    case ASN_INTEGER:
        if (c->value_rep >= 1 && c->value_rep <= SNMP_REP_UINT32) p = asn_encode_u_int_reverse(*pos, free, tag, w[0]);
        else p = asn_encode_int_reverse(*pos, free, tag, static_cast<int32_t>(w[0]));
        break;
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS: p = asn_encode_u_int_reverse(*pos, free, tag, w[0]); break;
    case ASN_COUNTER64: {
        if (c->value_rep != SNMP_REP_UINT64) return SNMP_RC_ENCODE_ERROR;
        uint64_t v = (static_cast<uint64_t>(w[0]) << 32) | w[1];
        p = numberElement(*pos, free, tag, v, unsignedWidth(v));
        break;
    }
    case ASN_NULL:
    case ASN_NO_SUCH_OBJECT:
    case ASN_NO_SUCH_INSTANCE:
    case ASN_END_OF_MIB_VIEW:
        *--*pos = 0;
        *--*pos = tag;
        *free -= 2;
        return 0;
    case ASN_OBJECT_ID:
        if (c->value_rep != SNMP_REP_OID) return SNMP_RC_ENCODE_ERROR;
        return encodeOid(pos, free, c);
    case ASN_IPADDRESS: return encodeOctets(pos, free, tag, snmp_value_octets(c), 4);
    case ASN_OCTET_STRING:
    case ASN_OPAQUE:
        if (c->value_rep != SNMP_REP_OCTETS) return SNMP_RC_ENCODE_ERROR;
        return encodeOctets(pos, free, tag, snmp_value_octets(c), c->size_in_use);
    default: return SNMP_RC_ENCODE_ERROR;
    }
    if (p == nullptr) return SNMP_RC_OUT_OF_BUFFER;
    *pos = p;
    return 0;
}
