/*
 * Keeps counted octet strings on the heap, compares, searches and prints them, and turns octets
 * and transport addresses into text or verdicts on them. Filling and copying put a zero octet
 * after the counted ones and leave text NULL at length 0, so the count decides and the zero only
 * serves C string readers. The two functions that return text for printing each write to their own
 * static buffer, so a result must be used before the next call, from whatever thread it comes.
 */
#include "snmp_dp/engine/snmp_adminString.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

snmp_adminString* snmp_create_adminString_u(const uint8_t* octets, uint32_t length) {
    snmp_adminString* str = static_cast<snmp_adminString*>(calloc(1, sizeof(snmp_adminString)));
    if (str == nullptr) return nullptr;
    // The zeroed record holds no text yet, which the fill needs because it overwrites the pointer
    // without freeing. Its error code is dropped here: the caller sees only NULL.
    if (snmp_fill_adminString_u(str, octets, length) != 0) {
        free(str);
        return nullptr;
    }
    return str;
}

int snmp_fill_adminString_u(snmp_adminString* str, const uint8_t* octets, uint32_t length) {
    if (str == nullptr || (length > 0 && octets == nullptr)) return SNMP_RC_NULL_PTR;
    if (length > SNMP_ADMIN_STRING_MAX) return SNMP_RC_INCORRECT_LENGTH;
    if (length == 0) {
        str->length = 0;
        str->text = nullptr;
        return 0;
    }
    uint8_t* text = static_cast<uint8_t*>(malloc(length + 1));
    if (text == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    memcpy(text, octets, length);
    text[length] = 0;
    str->length = length;
    str->text = text;
    return 0;
}

int snmp_copy_adminString(snmp_adminString* dst, const snmp_adminString* src) {
    if (dst == nullptr || src == nullptr) return SNMP_RC_NULL_PTR;
    if (src->length > SNMP_ADMIN_STRING_MAX) return SNMP_RC_INCORRECT_LENGTH;
    if (src->length > 0 && src->text == nullptr) return SNMP_RC_NULL_PTR;
    if (src->length == 0) {  // an empty string holds no text
        snmp_clear_adminString(dst);
        return 0;
    }
    // The old length stands in for the capacity, as the real block size is not kept. A 10-octet
    // text that receives 4 octets counts as 4 from then on, so a following copy of 8 allocates
    // again.
    if (dst->text == nullptr || dst->length < src->length) {
        uint8_t* text = static_cast<uint8_t*>(malloc(src->length + 1));
        if (text == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        // Freed only once the new block exists, so running out of memory leaves dst as it was.
        free(dst->text);
        dst->text = text;
    } else {
        memset(dst->text, 0, dst->length + 1);
    }
    memcpy(dst->text, src->text, src->length);
    dst->text[src->length] = 0;
    dst->length = src->length;
    return 0;
}

void snmp_clear_adminString(snmp_adminString* str) {
    if (str == nullptr) return;
    free(str->text);
    str->text = nullptr;
    str->length = 0;
}

void snmp_free_adminString(snmp_adminString* str) {
    if (str == nullptr) return;
    free(str->text);
    free(str);
}

int snmp_adminString_contains_string(const snmp_adminString* list, const snmp_adminString* tag) {
    if (list == nullptr || tag == nullptr || list->text == nullptr || tag->text == nullptr) return 0;
    if (list->length == 0 || tag->length == 0 || tag->length > list->length) return 0;
    const uint8_t* begin = list->text;  // memmem is no Windows call
    const uint8_t* end = begin + list->length;
    // Works on the counts, so a zero octet in either text is matched like any other octet.
    return std::search(begin, end, tag->text, tag->text + tag->length) != end ? 1 : 0;
}

int snmp_compare_adminString_implied(const snmp_adminString* a, const snmp_adminString* b, int implied) {
    if (a == nullptr || b == nullptr) return SNMP_RC_NULL_PTR;
    // With implied 0, "b" sorts before "aa" because 1 is less than 2; with implied 1 the octets
    // decide first and "aa" comes before "b".
    if (!implied && a->length != b->length) return a->length < b->length ? -1 : 1;
    uint32_t common = a->length < b->length ? a->length : b->length;
    if (common > 0) {
        if (a->text == nullptr || b->text == nullptr) return SNMP_RC_NULL_PTR;
        int d = memcmp(a->text, b->text, common);  // memcmp compares as unsigned char
        if (d != 0) return d < 0 ? -1 : 1;
    }
    // Here the common octets are equal, so with implied set a prefix sorts first: "ab" before
    // "abc".
    if (a->length == b->length) return 0;
    return a->length < b->length ? -1 : 1;
}

const char* snmp_adminString_to_str(const snmp_adminString* str) {
    static char text[SNMP_ADMIN_STRING_MAX + 1];
    if (str == nullptr) return nullptr;
    memset(text, 0, sizeof text);
    // A length out of range or a missing text gives an empty string. At most 255 octets are copied
    // into the 256 zeroed ones, so a terminator always remains.
    if (str->length >= 1 && str->length <= SNMP_ADMIN_STRING_MAX && str->text != nullptr)
        memcpy(text, str->text, str->length);
    return text;
}

const snmp_adminString* snmp_print_adminString(const snmp_adminString* str, const char* label) {
    if (str != nullptr) printf("%s: %s\n", label != nullptr ? label : "", snmp_adminString_to_str(str));
    return str;
}

// ---------------------------------------------------------------- octets and addresses as text

int snmp_is_nvt_ascii(const uint8_t* octets, uint32_t length) {
    if (octets == nullptr) return length == 0 ? 1 : 0;
    for (uint32_t i = 0; i < length; i++) {
        if (octets[i] > 126) return 0;
        // Testing for the last index first keeps the look at the next octet inside the array; a
        // carriage return at the very end therefore fails.
        if (octets[i] == '\r' && (i + 1 == length || (octets[i + 1] != '\n' && octets[i + 1] != 0))) return 0;
    }
    return 1;
}

int snmp_octets_are_text(const uint8_t* octets, uint32_t length) {
    if (octets == nullptr || length == 0 || !snmp_is_nvt_ascii(octets, length)) return 0;
    for (uint32_t i = 0; i < length; i++) {
        uint8_t c = octets[i];
        // "ab" with a closing zero is text, while a zero between "a" and "b" reaches the range
        // test below and fails.
        if (c == 0 && i + 1 == length) break;  // a C string's final zero
        if ((c < 0x20 || c > 0x7E) && (c < '\t' || c > '\r')) return 0;
    }
    return 1;
}

uint8_t* snmp_get_native_copy(const uint8_t* octets, uint32_t length) {
    // malloc(0) may return NULL, which a caller would take for lack of memory, so at least one
    // octet is requested.
    uint8_t* copy = static_cast<uint8_t*>(malloc(length > 0 ? length : 1));
    if (copy == nullptr) return nullptr;
    if (length == 0 || octets == nullptr) copy[0] = 0;
    else memcpy(copy, octets, length);
    return copy;
}

int snmp_compare_net_addr(const snmp_net_addr* a, const snmp_net_addr* b) {
    // The domain tells which union member is valid, so it must match before any member is read.
    // The result is no sort order, and -2 needs both addresses to share a domain not listed below.
    if (a == nullptr || b == nullptr || a->domain != b->domain) return -1;
    switch (a->domain) {
    case SNMP_DOMAIN_UDP:
    case SNMP_DOMAIN_TCP:
        // The port belongs to the identity: one host at ports 161 and 162 counts as different.
        return memcmp(a->u.ip.address, b->u.ip.address, 4) == 0 && a->u.ip.port == b->u.ip.port ? 0 : -1;
    case SNMP_DOMAIN_IPX:
        return memcmp(a->u.ipx.network, b->u.ipx.network, 4) == 0 && memcmp(a->u.ipx.node, b->u.ipx.node, 6) == 0 &&
                       a->u.ipx.socket == b->u.ipx.socket
                   ? 0
                   : -1;
    case SNMP_DOMAIN_HANDLE:
    case SNMP_DOMAIN_UNIX: return a->u.handle == b->u.handle ? 0 : -1;
    default: return -2;
    }
}

const char* snmp_net_addr_to_string(const snmp_net_addr* address) {
    static char text[160];
    if (address == nullptr) return "Null ptr";
    // Only forms a pointer into the union; the octets are read in the UDP and TCP cases alone.
    const uint8_t* ip = address->u.ip.address;
    switch (address->domain) {
    case SNMP_DOMAIN_UDP:
        snprintf(text, sizeof text, "%s %d.%d.%d.%d port %hu", "UDP", ip[0], ip[1], ip[2], ip[3], address->u.ip.port);
        break;
    case SNMP_DOMAIN_TCP:
        snprintf(text, sizeof text, "TCP %d.%d.%d.%d port %hu", ip[0], ip[1], ip[2], ip[3], address->u.ip.port);
        break;
    case SNMP_DOMAIN_IPX: {
        const uint8_t* n = address->u.ipx.network;
        const uint8_t* d = address->u.ipx.node;
        snprintf(text, sizeof text,
                 "IPX network %2.2x-%2.2x-%2.2x-%2.2x node %2.2x-%2.2x-%2.2x-%2.2x-%2.2x-%2.2x socket %hu", n[0],
                 n[1], n[2], n[3], d[0], d[1], d[2], d[3], d[4], d[5], address->u.ipx.socket);
        break;
    }
    case SNMP_DOMAIN_UNIX: snprintf(text, sizeof text, "UNIX handle %ld.", static_cast<long>(address->u.handle)); break;
    default: return "Unknown domain";
    }
    return text;
}
