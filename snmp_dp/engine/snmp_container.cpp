// Value and OID containers. The guard header sits in front of every container
// so that free, reuse and expand can refuse a pointer that is no container
// (a stale one already wiped, or a stray record) instead of writing through it.
#include "snmp_dp/engine/snmp_container.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_adminString.h"

namespace {

// Keeps SNMP values and object identifiers in single heap blocks laid out as a guard header, the
// container record and a value area. Values enter in two steps: specFor checks the input and picks
// representation and count, then storeValue writes into a container that allocate or
// snmp_reuse_container has prepared. OID text is parsed completely before a container is changed,
// so bad text leaves the old contents alone. Calls that grow or refill may free the block they
// were given, so the returned pointer replaces the old one. Text output looks at the
// representation first, then at the type fields.
struct Guard {
    char front[4];   // "SnMp"
    uint32_t alloc;  // bytes of the whole block
    char back[4];    // "PmNs"
};
// allocate copies a 12-character literal over the whole header, so the tags and the length field
// must fill it without padding.
static_assert(sizeof(Guard) == 12, "guard header is 12 octets");
// With both headers at 12 octets the value area starts 24 octets into the block. Counter64 is kept
// as two 32-bit words, so 4-octet alignment is enough.
static_assert(sizeof(snmp_container) == 12, "value area follows at a 4-octet boundary");

const size_t kOverhead = sizeof(Guard) + sizeof(snmp_container);

Guard* guardOf(const snmp_container* c) {
    return reinterpret_cast<Guard*>(reinterpret_cast<char*>(const_cast<snmp_container*>(c)) - sizeof(Guard));
}

// Reads the 12 octets before c, so callers rule out null first. The alloc field between the tags
// is not checked.
bool intact(const snmp_container* c) {
    const Guard* g = guardOf(c);
    return memcmp(g->front, "SnMp", 4) == 0 && memcmp(g->back, "PmNs", 4) == 0;
}

// The range is wider than the set specFor picks from; a representation without its own case in
// valueBytes gets 8 octets.
bool validRep(uint8_t rep) { return rep >= 1 && rep <= 12; }

// Octets of value area that count elements of a representation need.
size_t valueBytes(uint8_t rep, uint32_t count) {
    // The floor of 8 octets lets storeValue write two words, or a lone zero octet, whatever the
    // count. A string of 3 octets gets 8, an OID of 3 sub-identifiers gets 12.
    if (rep == SNMP_REP_OCTETS) return count > 8 ? count : 8;
    if (rep == SNMP_REP_OID) return (count > 2 ? static_cast<size_t>(count) : 2) * sizeof(uint32_t);
    return 8;
}

// Capacity comes from the block length, not from size, because reuse and copy may lower size while
// the block stays as long as it was. An OID block for 3 sub-identifiers has alloc 36 and room 12.
size_t roomOf(const snmp_container* c) { return guardOf(c)->alloc - kOverhead; }

// calloc leaves size_in_use, the types, access and the value area zero. The representation is not
// checked here, so callers must pass one that is already known to be valid.
snmp_container* allocate(uint8_t rep, uint32_t count) {
    size_t total = kOverhead + valueBytes(rep, count);
    char* block = static_cast<char*>(calloc(1, total));
    if (block == nullptr) return nullptr;
    Guard* g = reinterpret_cast<Guard*>(block);
    // One copy sets both tags; the xxxx in the middle lands on alloc and is overwritten by the
    // next line.
    memcpy(g, "SnMpxxxxPmNs", sizeof(Guard));
    g->alloc = static_cast<uint32_t>(total);
    snmp_container* c = reinterpret_cast<snmp_container*>(block + sizeof(Guard));
    c->size = count;
    c->value_rep = rep;
    return c;
}

bool isOid(const snmp_container* c) { return c != nullptr && c->value_rep == SNMP_REP_OID; }

// Reads the arcs of a text that snmp_validate_and_count accepted.
void readArcs(const char* text, uint32_t* out) {
    // Without this skip a leading dot would be read as an extra arc 0, and one more arc than was
    // counted would be written.
    const char* p = text[0] == '.' ? text + 1 : text;
    for (;;) {
        // v cannot wrap, because the validator has limited each arc to 32 bits.
        uint32_t v = 0;
        while (*p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
        *out++ = v;
        if (*p != '.') return;
        p++;
    }
}

// Makes room for count sub-identifiers in use without losing the ones held.
snmp_container* ensureElements(snmp_container* c, uint64_t count) {
    // The sum arrives in 64 bits, so size_in_use plus n cannot wrap before this test.
    if (count > UINT32_MAX) return nullptr;
    if (count <= c->size) return c;
    // Asks only for the shortfall: with size 5 and count 8 the container grows by 3.
    return snmp_expand_container(c, static_cast<uint32_t>(count - c->size));
}

// New arcs go right behind size_in_use, not behind size, so reserved elements are filled first.
// subids must not point into c, because growing may free that block before the copy.
snmp_container* appendSubids(snmp_container* c, const uint32_t* subids, uint32_t n) {
    if (!isOid(c) || n == 0 || subids == nullptr) return nullptr;
    // Read before ensureElements, which may free c when it moves the container.
    uint32_t used = c->size_in_use;
    snmp_container* r = ensureElements(c, static_cast<uint64_t>(used) + n);
    if (r == nullptr) return nullptr;
    memcpy(snmp_value_words(r) + used, subids, static_cast<size_t>(n) * sizeof(uint32_t));
    r->size_in_use = used + n;
    return r;
}

// Starts over at element 0. Reuse may free c before the copy, so subids must lie outside c here
// too.
snmp_container* fillSubids(snmp_container* c, const uint32_t* subids, uint32_t n) {
    if (!isOid(c) || n == 0 || subids == nullptr) return nullptr;
    snmp_container* r = snmp_reuse_container(c, SNMP_REP_OID, n);
    if (r == nullptr) return nullptr;
    memcpy(snmp_value_words(r), subids, static_cast<size_t>(n) * sizeof(uint32_t));
    r->size_in_use = n;
    // A moved container comes back zeroed, so the type has to be set again.
    r->smi_type = ASN_OBJECT_ID;
    return r;
}

// Sub-identifiers of a text, or false when it is no valid OID.
bool parseOid(const char* text, int checkFirst, std::vector<uint32_t>* arcs) {
    if (text == nullptr) return false;
    uint32_t n = snmp_validate_and_count(text, checkFirst);
    // Zero is the validator's sign for invalid text. Past this test arcs has at least one element,
    // which the index below needs.
    if (n == 0) return false;
    arcs->resize(n);
    readArcs(text, &(*arcs)[0]);
    return true;
}

// The count is in octets for strings, in sub-identifiers for OIDs and 1 for everything else.
struct ValueSpec {
    uint8_t rep;
    uint32_t count;
};

// Representation and element count for a value, or false when refused.
bool specFor(const void* data, uint32_t length, uint8_t tag, ValueSpec* spec, std::vector<uint32_t>* arcs) {
    switch (tag) {
    case ASN_INTEGER:
    case ASN_IPADDRESS:
    case ASN_COUNTER32:
    case ASN_GAUGE32:
    case ASN_TIMETICKS:
        // A length of 3 must be refused here, since the last branch in storeValue copies 4 octets
        // without looking at the length again.
        if (data == nullptr || (length != 1 && length != 2 && length != 4)) return false;
        *spec = {tag == ASN_INTEGER ? static_cast<uint8_t>(SNMP_REP_INT32) : static_cast<uint8_t>(SNMP_REP_UINT32), 1};
        return true;
    case ASN_COUNTER64:
        if (data == nullptr || length != 8) return false;
        *spec = {SNMP_REP_UINT64, 1};
        return true;
    case ASN_OCTET_STRING:
    case ASN_OPAQUE:
        // A null pointer is accepted only for an empty string, where storeValue does not read
        // data.
        if (data == nullptr && length != 0) return false;
        *spec = {SNMP_REP_OCTETS, length};
        return true;
    case ASN_OBJECT_ID: {
        if (data == nullptr) return false;
        // The text in data needs no terminator: at most length characters are taken, fewer if a
        // zero octet comes earlier. The copy supplies the terminator that the parser stops at.
        std::string text(static_cast<const char*>(data), strnlen(static_cast<const char*>(data), length));
        if (!parseOid(text.c_str(), 1, arcs)) return false;
        *spec = {SNMP_REP_OID, static_cast<uint32_t>(arcs->size())};
        return true;
    }
    // The tag alone is the value, so data and length are ignored.
    case ASN_NULL:
    case ASN_NO_SUCH_OBJECT:
    case ASN_NO_SUCH_INSTANCE:
    case ASN_END_OF_MIB_VIEW:
        *spec = {SNMP_REP_NONE, 1};
        return true;
    default:
        return false;
    }
}

// Writes a value that specFor accepted into a container prepared for it.
void storeValue(snmp_container* c, const void* data, uint32_t length, uint8_t tag, uint8_t tc,
                const std::vector<uint32_t>& arcs) {
    c->smi_type = tag;
    c->tc_type = tc;
    uint32_t* w = snmp_value_words(c);
    // Relies on the container having the representation specFor chose for this same tag and
    // length; neither is checked again.
    switch (c->value_rep) {
    case SNMP_REP_INT32: {
        int32_t v = 0;
        // Each width is read through a signed type of that width, so the sign carries over: the
        // single octet FF becomes -1 and is stored as 0xFFFFFFFF.
        if (length == 1) v = *static_cast<const int8_t*>(data);
        else if (length == 2) { int16_t s; memcpy(&s, data, 2); v = s; }
        else memcpy(&v, data, 4);
        w[0] = static_cast<uint32_t>(v);
        // A reused container still holds old octets, and snmp_copy_container_value copies all 8
        // for a number, so the second word is cleared as well.
        w[1] = 0;
        c->size_in_use = 1;
        break;
    }
    case SNMP_REP_UINT32: {
        uint32_t v = 0;
        // Here the single octet FF becomes 255. Four octets of an IpAddress keep their order in
        // memory, which numberText depends on.
        if (length == 1) v = *static_cast<const uint8_t*>(data);
        else if (length == 2) { uint16_t s; memcpy(&s, data, 2); v = s; }
        else memcpy(&v, data, 4);
        w[0] = v;
        w[1] = 0;
        c->size_in_use = 1;
        break;
    }
    case SNMP_REP_UINT64:
        memcpy(w, data, 8);
        c->size_in_use = 1;
        break;
    case SNMP_REP_OCTETS:
        // memcpy is skipped because data may be null. The minimum value area has room for the zero
        // octet even though size_in_use becomes 0.
        if (length == 0) {
            snmp_value_octets(c)[0] = 0;  // an empty string keeps one zero octet
        } else {
            memcpy(snmp_value_octets(c), data, length);
        }
        c->size_in_use = length;
        break;
    case SNMP_REP_OID:
        // The arcs come from the parse in specFor, so the text in data is not read a second time.
        memcpy(w, arcs.data(), arcs.size() * sizeof(uint32_t));
        c->size_in_use = static_cast<uint32_t>(arcs.size());
        break;
    default:  // NULL and the exceptions
        w[0] = 0;
        w[1] = 0;
        c->size_in_use = 1;
        break;
    }
}

// printf into a std::string.
void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* fmt, ...) {
    // One call adds at most 127 characters. Longer text has to be built from several calls or
    // appended directly.
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // vsnprintf reports the length it wanted to write, so after a cut only the 127 characters
    // really in buf may be added.
    if (n > 0) out->append(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1);
}

// The terminator is counted, so empty text still gives a block of one octet, and null means that
// memory ran out.
char* dupString(const std::string& s) {
    char* r = static_cast<char*>(malloc(s.size() + 1));
    if (r != nullptr) memcpy(r, s.c_str(), s.size() + 1);
    return r;
}

// The value itself is the index: RowStatus 4 gives createAndGo, while 9 or -1 gives the fallback
// text.
const char* nameOf(const char* const* names, size_t count, long v) {
    return v >= 0 && static_cast<size_t>(v) < count ? names[v] : "unknown/other";
}

// The order of these tables is the numbering of the values. The lengths 3, 7 and 6 are repeated in
// numberText and must change with them.
const char* const kTruthValue[] = {"unknown/other", "true", "false"};
const char* const kRowStatus[] = {"unknown/other", "active",      "notInService", "notReady",
                                  "createAndGo",   "createAndWait", "destroy"};
const char* const kStorageType[] = {"unknown/other", "other", "volatile", "nonVolatile", "permanent", "readOnly"};

// The textual convention is tried first; the ASN.1 type decides only when the convention has no
// case here.
void numberText(const snmp_container* c, int format, std::string* out) {
    uint32_t raw = snmp_value_words(c)[0];
    // The word 0xFFFFFFFF is -1 in the INT32 representation; the unsigned one must not be passed
    // through int32_t.
    long v = c->value_rep == SNMP_REP_INT32 ? static_cast<long>(static_cast<int32_t>(raw)) : static_cast<long>(raw);
    const char* const* names = nullptr;
    size_t count = 0;
    switch (c->tc_type) {
    case SNMP_TC_TRUTH_VALUE: names = kTruthValue; count = 3; break;
    case SNMP_TC_ROW_STATUS: names = kRowStatus; count = 7; break;
    case SNMP_TC_STORAGE_TYPE: names = kStorageType; count = 6; break;
    case SNMP_TC_TIME_STAMP:
        if (format == 1) appendf(out, "%lu", static_cast<unsigned long>(raw));
        else out->append(snmp_timeTicks_to_string(raw));
        return;
    case SNMP_TC_TIME_INTERVAL:
        if (format == 1) appendf(out, "%ld", v);
        else out->append(snmp_timeTicks_to_string(raw));
        return;
    default: break;
    }
    // RowStatus 4 gives "createAndGo (4)", or just 4 in format 1. A value outside the table still
    // shows its number.
    if (names != nullptr) {
        if (format == 1) appendf(out, "%ld", v);
        else appendf(out, "%.*s (%ld)", 64, nameOf(names, count, v), v);
        return;
    }
    switch (c->smi_type) {
    case ASN_IPADDRESS: {
        // Prints the octets as stored instead of taking the number apart, so the byte order of the
        // machine does not matter.
        const uint8_t* o = snmp_value_octets(c);
        appendf(out, "%d.%d.%d.%d", o[0], o[1], o[2], o[3]);
        return;
    }
    case ASN_COUNTER32:
    case ASN_GAUGE32: appendf(out, "%lu", static_cast<unsigned long>(raw)); return;
    case ASN_TIMETICKS:
        if (format == 1) appendf(out, "%lu", static_cast<unsigned long>(raw));
        else out->append(snmp_timeTicks_to_string(raw));
        return;
    default: appendf(out, "%ld", v); return;
    }
}

// The convention is tried before the content. A DateAndTime of fewer than 8 octets falls through
// to text or hex, because its fields are not all present.
void octetText(const snmp_container* c, std::string* out) {
    const uint8_t* o = snmp_value_octets(c);
    uint32_t n = c->size_in_use;
    if (c->tc_type == SNMP_TC_PHYS_ADDRESS || c->tc_type == SNMP_TC_MAC_ADDRESS) {
        for (uint32_t i = 0; i < n; i++) appendf(out, i == 0 ? "%2.2x" : ":%2.2x", o[i]);
        return;
    }
    if (c->tc_type == SNMP_TC_DATE_AND_TIME && n >= 8) {
        // The year takes two octets, high one first: 07 D0 gives 2000.
        appendf(out, "%hu-", static_cast<unsigned short>((o[0] << 8) | o[1]));
        appendf(out, "%d-%d,%d:%d:%d.%d", static_cast<int8_t>(o[2]), static_cast<int8_t>(o[3]),
                static_cast<int8_t>(o[4]), static_cast<int8_t>(o[5]), static_cast<int8_t>(o[6]),
                static_cast<int8_t>(o[7]));
        // Octets 8 to 10 hold the offset from UTC, the first being its sign as a character. The
        // 8-octet form ends before them.
        if (n >= 11)
            appendf(out, ",UTC%c%d:%d", static_cast<char>(o[8]), static_cast<int8_t>(o[9]), static_cast<int8_t>(o[10]));
        return;
    }
    if (snmp_octets_are_text(o, n)) {
        // The stored octets need not end in a zero, so the read is bounded by n; an earlier zero
        // octet ends the text.
        out->append(reinterpret_cast<const char*>(o), strnlen(reinterpret_cast<const char*>(o), n));
        return;
    }
    out->push_back('\'');
    for (uint32_t i = 0; i < n; i++) appendf(out, "%2.2x", o[i]);
    out->append("'h");
}

}  // namespace

// ---------------------------------------------------------------- lifetime

snmp_container* snmp_create_container(uint8_t value_rep, uint32_t count) {
    if (!validRep(value_rep)) return nullptr;
    return allocate(value_rep, count);
}

void snmp_free_container(snmp_container* c) {
    if (c == nullptr || !intact(c)) return;
    Guard* g = guardOf(c);
    memset(g, 0, sizeof(Guard));  // a stale pointer is refused from now on
    free(g);
}

snmp_container* snmp_reuse_container(snmp_container* c, uint8_t value_rep, uint32_t count) {
    if (c == nullptr || !intact(c) || !validRep(value_rep)) return nullptr;
    // Only the room counts, so the representation may change in place. An OID block for 3
    // sub-identifiers has room 12: a string of 12 octets fits, one of 13 needs a new block.
    if (valueBytes(value_rep, count) <= roomOf(c)) {
        c->size = count;
        c->size_in_use = 0;
        c->value_rep = value_rep;
        return c;
    }
    // Allocating before freeing leaves c usable when memory runs out.
    snmp_container* fresh = allocate(value_rep, count);
    if (fresh == nullptr) return nullptr;
    snmp_free_container(c);
    return fresh;
}

snmp_container* snmp_expand_container(snmp_container* c, uint32_t n) {
    if (c == nullptr || !intact(c)) return nullptr;
    // Added in 64 bits so that the test below sees an overflow instead of a wrapped sum.
    uint64_t size = static_cast<uint64_t>(c->size) + n;
    if (size > UINT32_MAX) return nullptr;
    // A string container of size 3 has room for 8 octets, so growing by 5 changes only size, while
    // growing by 6 moves it.
    if (valueBytes(c->value_rep, static_cast<uint32_t>(size)) <= roomOf(c)) {
        c->size = static_cast<uint32_t>(size);
        return c;
    }
    snmp_container* fresh = allocate(c->value_rep, static_cast<uint32_t>(size));
    if (fresh == nullptr) return nullptr;
    *fresh = *c;
    // The record copy brought the old size along with the types, access and size_in_use, so size
    // is set once more.
    fresh->size = static_cast<uint32_t>(size);
    // The whole old value area fits, since the new one is larger; otherwise the test above would
    // have kept the block.
    memcpy(snmp_value_octets(fresh), snmp_value_octets(c), roomOf(c));
    snmp_free_container(c);
    return fresh;
}

// ---------------------------------------------------------------- object identifiers

uint32_t snmp_validate_and_count(const char* text, int check_first_arcs) {
    if (text == nullptr) return 0;
    const char* p = text;
    if (*p == '.') {
        p++;
        check_first_arcs = 1;
    }
    uint32_t count = 0;
    uint32_t first = 0;
    for (;;) {
        // Runs at the start of each arc, so it also rejects empty text, a double dot and a
        // trailing dot.
        if (*p < '0' || *p > '9') return 0;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + static_cast<uint64_t>(*p++ - '0');
            // Tested after each digit, so v never gets near the 64-bit limit however many digits
            // follow.
            if (v > UINT32_MAX) return 0;
        }
        if (check_first_arcs) {
            if (count == 0 && v > 2) return 0;
            if (count == 0) first = static_cast<uint32_t>(v);
            // 1.39 passes and 1.40 fails, while 2.100 passes.
            if (count == 1 && first < 2 && v > 39) return 0;
        }
        count++;
        if (*p == '\0') return count;
        if (*p != '.') return 0;
        p++;
    }
}

snmp_container* snmp_create_oid_container(const char* text) {
    std::vector<uint32_t> arcs;
    if (!parseOid(text, 1, &arcs)) return nullptr;
    return snmp_create_oid_container_by_int(arcs.data(), static_cast<uint32_t>(arcs.size()));
}

snmp_container* snmp_create_oid_container_by_int(const uint32_t* subids, uint32_t n) {
    if (n == 0 || subids == nullptr) return nullptr;
    snmp_container* c = allocate(SNMP_REP_OID, n);
    if (c == nullptr) return nullptr;
    memcpy(snmp_value_words(c), subids, static_cast<size_t>(n) * sizeof(uint32_t));
    c->size_in_use = n;
    c->smi_type = ASN_OBJECT_ID;
    return c;
}

snmp_container* snmp_fill_container_with_oid(snmp_container* c, const char* text) {
    std::vector<uint32_t> arcs;
    if (!isOid(c) || !parseOid(text, 1, &arcs)) return nullptr;
    return fillSubids(c, arcs.data(), static_cast<uint32_t>(arcs.size()));
}

snmp_container* snmp_fill_container_with_oid_by_int(snmp_container* c, const uint32_t* subids, uint32_t n) {
    return fillSubids(c, subids, n);
}

snmp_container* snmp_expand_oid_container(snmp_container* c, const char* text) {
    std::vector<uint32_t> arcs;
    // The check is off because the text continues an OID: 5.99 can be appended, but .5.99 is
    // refused since its leading dot turns the check on.
    if (!isOid(c) || !parseOid(text, 0, &arcs)) return nullptr;
    return appendSubids(c, arcs.data(), static_cast<uint32_t>(arcs.size()));
}

snmp_container* snmp_expand_oid_container_by_int(snmp_container* c, const uint32_t* subids, uint32_t n) {
    return appendSubids(c, subids, n);
}

snmp_container* snmp_expand_oid_container_by_oct(snmp_container* c, const uint8_t* octets, uint32_t n) {
    if (octets == nullptr || n == 0) return nullptr;
    // Widens each octet to a sub-identifier: 0A FF appends 10 and 255. No length is put in front,
    // so a caller that needs one appends it first.
    std::vector<uint32_t> subids(octets, octets + n);
    return appendSubids(c, subids.data(), n);
}

snmp_container* snmp_expand_oid_container_by_oid(snmp_container* c, const snmp_container* other) {
    if (!isOid(c) || !isOid(other)) return nullptr;
    // appendSubids refuses a count of 0, but adding an empty OID counts as success and changes
    // nothing.
    if (other->size_in_use == 0) return c;
    // other may be c itself: append from a copy.
    std::vector<uint32_t> subids(snmp_value_words(other), snmp_value_words(other) + other->size_in_use);
    return appendSubids(c, subids.data(), static_cast<uint32_t>(subids.size()));
}

int snmp_oid_next_subid(const snmp_container* c, uint32_t* out, uint32_t index) {
    // The bound is size_in_use, not size, so elements that are reserved but not yet filled are not
    // handed out.
    if (!isOid(c) || out == nullptr || index >= c->size_in_use) return -1;
    *out = snmp_value_words(c)[index];
    return 0;
}

// Works on bare arrays, and either length may be 0. 1.3 sorts before 1.3.0, and 1.4 after both.
int snmp_index_compare(const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn) {
    uint32_t m = an < bn ? an : bn;
    for (uint32_t i = 0; i < m; i++) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    }
    if (an == bn) return 0;
    return an < bn ? -1 : 1;
}

int snmp_compare_oid_subids(const snmp_container* a, const snmp_container* b, uint32_t n) {
    if (!isOid(a) || !isOid(b)) return SNMP_RC_INVALID_OID;
    uint32_t m = a->size_in_use < b->size_in_use ? a->size_in_use : b->size_in_use;
    if (n != 0 && n < m) m = n;
    const uint32_t* x = snmp_value_words(a);
    const uint32_t* y = snmp_value_words(b);
    for (uint32_t i = 0; i < m; i++) {
        if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
    }
    if (n != 0 && m == n) return 0;
    if (a->size_in_use == b->size_in_use) return 0;
    return a->size_in_use < b->size_in_use ? -1 : 1;
}

char* snmp_oid_to_string(const snmp_container* c) {
    if (!isOid(c)) return nullptr;
    std::string text;
    const uint32_t* w = snmp_value_words(c);
    // Adding arc by arc keeps each call far below the limit of appendf, however long the OID is.
    // With no arc in use the text is empty.
    for (uint32_t i = 0; i < c->size_in_use; i++) appendf(&text, i == 0 ? "%u" : ".%u", w[i]);
    return dupString(text);
}

// ---------------------------------------------------------------- values

snmp_container* snmp_create_value_container(const void* data, uint32_t length, uint8_t asn1_tag, uint8_t tc_type) {
    ValueSpec spec;
    std::vector<uint32_t> arcs;
    if (!specFor(data, length, asn1_tag, &spec, &arcs)) return nullptr;
    snmp_container* c = allocate(spec.rep, spec.count);
    if (c == nullptr) return nullptr;
    storeValue(c, data, length, asn1_tag, tc_type, arcs);
    return c;
}

snmp_container* snmp_replace_container_value(snmp_container* c, const void* data, uint32_t length,
                                             uint8_t asn1_tag, uint8_t tc_type) {
    if (c == nullptr || !intact(c)) return nullptr;
    ValueSpec spec;
    std::vector<uint32_t> arcs;
    if (!specFor(data, length, asn1_tag, &spec, &arcs)) return nullptr;
    // An empty string asks for one element, so size becomes 1 while storeValue sets size_in_use to
    // 0.
    snmp_container* r = snmp_reuse_container(c, spec.rep, spec.count > 0 ? spec.count : 1);
    if (r == nullptr) return nullptr;
    storeValue(r, data, length, asn1_tag, tc_type, arcs);
    return r;
}

snmp_container* snmp_copy_container_value(snmp_container* destination, const snmp_container* source) {
    if (source == nullptr) return nullptr;
    // Only elements in use are carried over, so the result has size equal to size_in_use and loses
    // any reserve the source had.
    uint32_t used = source->size_in_use;
    snmp_container* d = destination == nullptr ? snmp_create_container(source->value_rep, used)
                                               : snmp_reuse_container(destination, source->value_rep, used);
    if (d == nullptr) return nullptr;
    d->size = used;
    d->size_in_use = used;
    d->tc_type = source->tc_type;
    d->smi_type = source->smi_type;
    d->value_rep = source->value_rep;
    d->access = source->access;
    // Numbers take the full 8 octets that a value area has at least; strings and OIDs take just
    // the part in use.
    size_t bytes = source->value_rep == SNMP_REP_OCTETS ? used
                   : source->value_rep == SNMP_REP_OID  ? static_cast<size_t>(used) * sizeof(uint32_t)
                                                        : 8;
    memcpy(snmp_value_octets(d), snmp_value_octets(source), bytes);
    return d;
}

snmp_container* snmp_create_value_container_for_oid(const snmp_container*, const void*, uint32_t) { return nullptr; }

// ---------------------------------------------------------------- text

char* snmp_value_to_string_format(const snmp_container* c, int format) {
    if (c == nullptr) return nullptr;
    std::string text;
    switch (c->value_rep) {
    case SNMP_REP_UINT32:
    case SNMP_REP_INT32: numberText(c, format, &text); break;
    case SNMP_REP_UINT64:
        appendf(&text, "%lu.%lu", static_cast<unsigned long>(snmp_value_words(c)[0]),
                static_cast<unsigned long>(snmp_value_words(c)[1]));
        break;
    case SNMP_REP_OCTETS: octetText(c, &text); break;
    // Returned directly, because this text is already allocated for the caller.
    case SNMP_REP_OID: return snmp_oid_to_string(c);
    case SNMP_REP_NONE:
        // A plain NULL matches none of these names and gives empty text, not a null pointer.
        if (c->smi_type == ASN_NO_SUCH_OBJECT) text = "noSuchObject";
        else if (c->smi_type == ASN_NO_SUCH_INSTANCE) text = "noSuchInstance";
        else if (c->smi_type == ASN_END_OF_MIB_VIEW) text = "endOfMibView";
        break;
    default: return nullptr;
    }
    return dupString(text);
}

const char* snmp_timeTicks_to_string(uint32_t ticks) {
    // Shared by all calls, including those from numberText, so the text must be copied before the
    // next call and not be used from two threads at once.
    static char text[128];
    // A tick is a hundredth of a second, so a day has 8640000 of them. 8650123 ticks give "8650123
    // - 1 days, 0 hours, 1 minutes, 41.23 seconds".
    unsigned long days = ticks / 8640000UL;
    unsigned hours = (ticks / 360000U) % 24;
    unsigned minutes = (ticks / 6000U) % 60;
    int n = snprintf(text, sizeof text, "%lu - ", static_cast<unsigned long>(ticks));
    if (days != 0) n += snprintf(text + n, sizeof text - n, "%lu days, ", days);
    // Once a larger unit is shown, the smaller ones follow even when they are 0.
    if (days != 0 || hours != 0) n += snprintf(text + n, sizeof text - n, "%u hours, ", hours);
    if (days != 0 || hours != 0 || minutes != 0) n += snprintf(text + n, sizeof text - n, "%u minutes, ", minutes);
    snprintf(text + n, sizeof text - n, "%u.%02u seconds", (ticks / 100U) % 60, ticks % 100U);
    return text;
}
