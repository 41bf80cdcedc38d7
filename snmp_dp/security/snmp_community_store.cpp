/*
 * Holds the version-1 communities with their allowed managers, and the access masks that go with
 * them, in two doubly linked lists. An entry of one list is tied to the entry of the other with
 * the same name and domain, whichever was added first, and releasing either clears the link in its
 * partner. snmp_auth_msg_v1 must run before snmp_acl_check_v1, because it leaves the community it
 * found in current_community_p and the check reads the mask through it. Entries own copies of
 * their names and manager lists.
 */
#include "snmp_dp/security/snmp_community_store.h"

#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_lock.h"

snmp_community_entry* community_head GUARDED_BY(snmp_engine_mutex()) = nullptr;
snmp_acl_entry* acl_head GUARDED_BY(snmp_engine_mutex()) = nullptr;
uint32_t community_count GUARDED_BY(snmp_engine_mutex()) = 0;
// Points at an entry of the community list and owns nothing; releaseCommunity clears it, like
// current_community_p, before freeing that entry.
snmp_community_entry* any_community GUARDED_BY(snmp_engine_mutex()) = nullptr;
snmp_community_entry* current_community_p GUARDED_BY(snmp_engine_mutex()) = nullptr;

namespace {

const char kAnyCommunity[] = "any_community";

bool sameName(const uint8_t* a, uint32_t an, const uint8_t* b, uint32_t bn) {
    // Two empty names are equal whatever their pointers, so memcmp is never given a null pointer
    // for an empty name.
    return an == bn && (an == 0 || memcmp(a, b, an) == 0);
}

uint8_t* copyOctets(const uint8_t* p, uint32_t n) {
    // The extra octet holds a closing zero and also makes an empty name allocate something, so
    // NULL always means a lack of memory.
    uint8_t* copy = static_cast<uint8_t*>(malloc(n + 1));
    if (copy == nullptr) return nullptr;
    if (n > 0) memcpy(copy, p, n);
    copy[n] = 0;
    return copy;
}

bool managersAllowed(uint32_t domain) { return domain == SNMP_DOMAIN_ANY || domain == SNMP_DOMAIN_UDP; }

// A copy of a manager list: true, with *out NULL for an empty one.
bool copyManagers(const snmp_manager_pair* from, uint32_t n, snmp_manager_pair** out) {
    *out = nullptr;
    if (n == 0 || from == nullptr) return true;
    *out = static_cast<snmp_manager_pair*>(malloc(sizeof(snmp_manager_pair) * n));
    if (*out == nullptr) return false;
    memcpy(*out, from, sizeof(snmp_manager_pair) * n);
    return true;
}

// Exact name and domain; with fallback, else the last entry of domain 0.
snmp_community_entry* lookup(const uint8_t* name, uint32_t length, uint32_t domain, bool fallback)
    REQUIRES(snmp_engine_mutex()) {
    // An exact domain match returns at once, wherever it stands in the list, and so beats a
    // domain-wide entry met earlier. The fallback entry is therefore returned only after the whole
    // list has been seen.
    snmp_community_entry* anyDomain = nullptr;
    for (snmp_community_entry* c = community_head; c != nullptr; c = c->next) {
        if (!sameName(c->data.name, c->data.name_len, name, length)) continue;
        if (c->data.domain == domain) return c;
        if (fallback && c->data.domain == SNMP_DOMAIN_ANY) anyDomain = c;
    }
    return anyDomain;
}

snmp_acl_entry* lookupAcl(const uint8_t* name, uint32_t length, uint32_t domain) REQUIRES(snmp_engine_mutex()) {
    for (snmp_acl_entry* a = acl_head; a != nullptr; a = a->next)
        if (a->data.domain == domain && sameName(a->data.name, a->data.name_len, name, length)) return a;
    return nullptr;
}

void releaseCommunity(snmp_community_entry* c) REQUIRES(snmp_engine_mutex()) {
    // The access entry outlives the community; snmp_add_community ties it again if the same name
    // and domain return.
    if (c->acl != nullptr) c->acl->community = nullptr;
    if (any_community == c) any_community = nullptr;
    if (current_community_p == c) current_community_p = nullptr;
    if (c->prev != nullptr) c->prev->next = c->next;
    else community_head = c->next;
    if (c->next != nullptr) c->next->prev = c->prev;
    free(c->data.name);
    free(c->data.managers);
    free(c);
    community_count--;
}

void releaseAcl(snmp_acl_entry* a) REQUIRES(snmp_engine_mutex()) {
    // Clearing the community's link makes snmp_acl_check_v1 refuse from now on, instead of reading
    // freed memory.
    if (a->community != nullptr) a->community->acl = nullptr;
    if (a->prev != nullptr) a->prev->next = a->next;
    else acl_head = a->next;
    if (a->next != nullptr) a->next->prev = a->prev;
    free(a->data.name);
    free(a);
}

bool holds(const snmp_manager_pair* list, uint32_t n, const snmp_manager_pair& pair) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i].mask == pair.mask && list[i].value == pair.value) return true;
    return false;
}

// The community that a manager operation names, or a code.
int managerTarget(const snmp_community_data* d, snmp_community_entry** out) REQUIRES(snmp_engine_mutex()) {
    if (d == nullptr) return SNMP_RC_NOK;
    // An IPX community passes this test, but the manager operations then return without touching
    // it, since managersAllowed covers only the other two domains.
    if (d->domain != SNMP_DOMAIN_ANY && d->domain != SNMP_DOMAIN_UDP && d->domain != SNMP_DOMAIN_IPX)
        return SNMP_RC_NOK;
    *out = lookup(d->name, d->name_len, d->domain, false);
    return *out != nullptr ? 0 : SNMP_RC_NOT_FOUND;
}

}  // namespace

int snmp_init_authorization(void) {
    snmp_destroy_communities();
    snmp_destroy_acl_table();
    return 0;
}

int snmp_add_community(const snmp_community_data* d) {
    SnmpEngineLock lock;
    if (d == nullptr || (d->name_len > 0 && d->name == nullptr)) return SNMP_RC_NOK;
    // The same name in another domain is no duplicate. For an exact duplicate the code tells
    // whether the attributes agree too; the stored entry stays as it was, and manager lists are
    // not compared.
    if (snmp_community_entry* old = lookup(d->name, d->name_len, d->domain, false))
        return old->data.attributes == d->attributes ? SNMP_RC_DUPLICATE_SAME : SNMP_RC_DUPLICATE;
    if (!managersAllowed(d->domain) && d->domain != SNMP_DOMAIN_IPX && d->manager_count > 0) return SNMP_RC_NOK;
    snmp_community_entry* c = static_cast<snmp_community_entry*>(calloc(1, sizeof(snmp_community_entry)));
    if (c == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    // The plain copy brings over the caller's pointers, so the managers are cleared and the name
    // is replaced by a copy before the entry can be linked or freed.
    c->data = *d;
    c->data.managers = nullptr;
    c->data.manager_count = 0;
    c->data.name = copyOctets(d->name, d->name_len);
    bool ok = c->data.name != nullptr;
    if (ok && managersAllowed(d->domain)) {
        ok = copyManagers(d->managers, d->manager_count, &c->data.managers);
        if (ok) c->data.manager_count = c->data.managers != nullptr ? d->manager_count : 0;
    }
    if (!ok) {
        free(c->data.name);
        free(c);
        return SNMP_RC_OUT_OF_MEMORY;
    }
    c->next = community_head;
    if (community_head != nullptr) community_head->prev = c;
    community_head = c;
    community_count++;
    if (sameName(c->data.name, c->data.name_len, reinterpret_cast<const uint8_t*>(kAnyCommunity),
                 sizeof kAnyCommunity - 1))
        any_community = c;
    // An access entry may have been added before its community, so the tie is made here as well as
    // in snmp_add_acl_entry.
    if (snmp_acl_entry* a = lookupAcl(c->data.name, c->data.name_len, c->data.domain)) {
        a->community = c;
        c->acl = a;
    }
    return 0;
}

int snmp_delete_community(uint32_t domain, const uint8_t* name, uint32_t length) {
    SnmpEngineLock lock;
    snmp_community_entry* c = lookup(name, length, domain, false);
    if (c == nullptr) return SNMP_RC_NOT_FOUND;
    releaseCommunity(c);
    return 0;
}

int snmp_modify_community(const snmp_community_data* d) {
    SnmpEngineLock lock;
    if (d == nullptr) return SNMP_RC_NOK;
    snmp_community_entry* c = lookup(d->name, d->name_len, d->domain, false);
    if (c == nullptr) return SNMP_RC_NOT_FOUND;
    c->data.attributes = d->attributes;
    // A count of 0 keeps the present manager list here, whereas a direct call of
    // snmp_modify_managers with 0 empties it.
    if (d->manager_count == 0 || !managersAllowed(d->domain)) return 0;
    // The callee takes the engine lock again while it is held here, so the lock must allow nested
    // use by one thread.
    return snmp_modify_managers(d);
}

int snmp_modify_managers(const snmp_community_data* d) {
    SnmpEngineLock lock;
    snmp_community_entry* c = nullptr;
    int rc = managerTarget(d, &c);
    if (rc != 0 || !managersAllowed(d->domain)) return rc;
    snmp_manager_pair* copy = nullptr;
    // The copy is made before the old list is freed, so a failure leaves the entry's managers as
    // they were.
    if (!copyManagers(d->managers, d->manager_count, &copy)) return SNMP_RC_OUT_OF_MEMORY;
    free(c->data.managers);
    c->data.managers = copy;
    c->data.manager_count = copy != nullptr ? d->manager_count : 0;
    return 0;
}

int snmp_add_managers(const snmp_community_data* d) {
    SnmpEngineLock lock;
    snmp_community_entry* c = nullptr;
    int rc = managerTarget(d, &c);
    if (rc != 0 || !managersAllowed(d->domain) || d->manager_count == 0) return rc;
    uint32_t held = c->data.manager_count;
    // Makes room as if every pair were new. With 2 pairs held and 3 given, one of them already
    // held, there is room for 5 and the count becomes 4. If realloc fails, the old block is still
    // valid and still the entry's.
    snmp_manager_pair* grown = static_cast<snmp_manager_pair*>(
        realloc(c->data.managers, sizeof(snmp_manager_pair) * (held + d->manager_count)));
    if (grown == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    c->data.managers = grown;
    uint32_t n = held;
    for (uint32_t i = 0; i < d->manager_count; i++)
        if (!holds(grown, held, d->managers[i])) grown[n++] = d->managers[i];
    c->data.manager_count = n;
    return 0;
}

int snmp_delete_managers(const snmp_community_data* d) {
    SnmpEngineLock lock;
    snmp_community_entry* c = nullptr;
    int rc = managerTarget(d, &c);
    if (rc != 0 || !managersAllowed(d->domain)) return rc;
    for (uint32_t i = 0; i < d->manager_count; i++) {
        for (uint32_t j = 0; j < c->data.manager_count; j++) {
            if (c->data.managers[j].mask != d->managers[i].mask || c->data.managers[j].value != d->managers[i].value)
                continue;
            // The last pair fills the gap, so order is not kept: removing A from A, B, C leaves C,
            // B.
            c->data.managers[j] = c->data.managers[--c->data.manager_count];
            break;
        }
    }
    return 0;
}

int snmp_destroy_communities(void) {
    SnmpEngineLock lock;
    while (community_head != nullptr) releaseCommunity(community_head);
    return 0;
}

int snmp_auth_msg_v1(const snmp_net_addr* origin, const uint8_t* community, uint32_t length) {
    SnmpEngineLock lock;
    // Cleared first, so that a message matching no entry does not leave an earlier message's
    // community for snmp_acl_check_v1.
    current_community_p = nullptr;
    if (origin == nullptr || (origin->domain != SNMP_DOMAIN_UDP && origin->domain != SNMP_DOMAIN_IPX))
        return SNMP_RC_NOT_AUTHENTICATED;
    snmp_community_entry* c = lookup(community, length, origin->domain, true);
    if (c == nullptr) c = any_community;
    if (c == nullptr) return SNMP_RC_NOT_AUTHENTICATED;
    current_community_p = c;
    // An entry without managers admits any address, and IPX origins are not checked against
    // managers at all.
    if (origin->domain == SNMP_DOMAIN_IPX || c->data.manager_count == 0) return 0;
    const uint8_t* a = origin->u.ip.address;
    uint32_t address = (static_cast<uint32_t>(a[0]) << 24) | (a[1] << 16) | (a[2] << 8) | a[3];
    for (uint32_t i = 0; i < c->data.manager_count; i++)
        if ((address & c->data.managers[i].mask) == c->data.managers[i].value) return 0;
    return SNMP_RC_NOT_AUTHENTICATED;
}

int snmp_add_acl_entry(const snmp_acl_data* d) {
    SnmpEngineLock lock;
    if (d == nullptr || d->kind != SNMP_ACL_COMMUNITY || (d->name_len > 0 && d->name == nullptr)) return SNMP_RC_NOK;
    if (snmp_acl_entry* old = lookupAcl(d->name, d->name_len, d->domain))
        return old->data.mask == d->mask && old->data.kind == d->kind ? SNMP_RC_DUPLICATE_SAME : SNMP_RC_DUPLICATE;
    snmp_acl_entry* a = static_cast<snmp_acl_entry*>(calloc(1, sizeof(snmp_acl_entry)));
    if (a == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    a->data = *d;
    a->data.name = copyOctets(d->name, d->name_len);
    if (a->data.name == nullptr) {
        free(a);
        return SNMP_RC_OUT_OF_MEMORY;
    }
    a->next = acl_head;
    if (acl_head != nullptr) acl_head->prev = a;
    acl_head = a;
    if (snmp_community_entry* c = lookup(a->data.name, a->data.name_len, a->data.domain, false)) {
        c->acl = a;
        a->community = c;
    }
    return 0;
}

snmp_acl_entry* snmp_find_acl(const snmp_acl_data* key) {
    SnmpEngineLock lock;
    if (key == nullptr || key->kind != SNMP_ACL_COMMUNITY) return nullptr;
    // The result points into the list and stays valid only until the entry is deleted, so callers
    // must not free it.
    return lookupAcl(key->name, key->name_len, key->domain);
}

snmp_acl_data* snmp_find_acl_data(const snmp_acl_data* key) {
    snmp_acl_entry* a = snmp_find_acl(key);
    return a != nullptr ? &a->data : nullptr;
}

int snmp_delete_acl_entry(const snmp_acl_data* key) {
    SnmpEngineLock lock;
    snmp_acl_entry* a = snmp_find_acl(key);
    if (a == nullptr) return SNMP_RC_NOT_FOUND;
    releaseAcl(a);
    return 0;
}

int snmp_destroy_acl_table(void) {
    SnmpEngineLock lock;
    while (acl_head != nullptr) releaseAcl(acl_head);
    return 0;
}

int snmp_acl_check_v1(uint8_t mask) {
    SnmpEngineLock lock;
    if (current_community_p == nullptr || current_community_p->acl == nullptr) return SNMP_RC_NOK;
    // Every bit asked for must be granted: a stored mask of 1 refuses a request for 3, because 1 &
    // 3 is 1. Without a current community or an access entry the answer is refusal.
    return (current_community_p->acl->data.mask & mask) == mask ? 0 : SNMP_RC_NOK;
}
