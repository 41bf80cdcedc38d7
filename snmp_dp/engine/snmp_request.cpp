/*
 * Builds, fills, copies and frees the PDU records. Each record is one zeroed block with its
 * varbind slots at the tail, while strings, community, address and the containers in the slots are
 * separate allocations that the free routines release first. The slot setters go through one
 * bounds check and then store pointers, so who owns a container depends on the setter used:
 * shared, copied or moved. A record is created with its final number of slots, filled by index,
 * and freed once.
 */
#include "snmp_dp/engine/snmp_request.h"

#include <stdlib.h>
#include <string.h>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_container.h"

namespace {

// One block: the record, then its slots, so the record and its slots live and
// die together.
template <typename Record>
Record* allocateWithSlots(uint32_t n) {
    // Rounds the record's size up to the alignment of snmp_varBind, so that the first slot starts
    // on a valid address. With a record of 100 bytes and an alignment of 8, (100 + 7) / 8 * 8
    // gives 104.
    size_t head = (sizeof(Record) + alignof(snmp_varBind) - 1) / alignof(snmp_varBind) * alignof(snmp_varBind);
    // The zeroed memory matters: copyInto takes a null slot pointer to mean that no container is
    // there yet, and the free routines pass community and address to free() even when they were
    // never set.
    char* block = static_cast<char*>(calloc(1, head + static_cast<size_t>(n) * sizeof(snmp_varBind)));
    if (block == nullptr) return nullptr;
    Record* r = reinterpret_cast<Record*>(block);
    r->varbind_capacity = n;
    r->varbinds = reinterpret_cast<snmp_varBind*>(block + head);
    return r;
}

// Releases the containers, not the slots, which are part of the record's block. Callers pass the
// capacity rather than varbind_count, because snmp_copy_snmp_request can lower the count while
// slots above it still hold containers.
void freeSlots(snmp_varBind* varbinds, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        snmp_free_container(varbinds[i].name);
        snmp_free_container(varbinds[i].value);
    }
}

// Both bounds are needed: varbind_count is the number in use and can be changed on its own, while
// varbind_capacity is what was allocated. With a count of 0 no index passes.
bool slotOk(const snmp_request* request, uint32_t i) {
    return request != nullptr && i < request->varbind_count && i < request->varbind_capacity;
}

// A container copied into a slot's container (made when the slot has none).
bool copyInto(snmp_container** slot, const snmp_container* source) {
    // A source without a container empties the slot, so a reused destination does not keep a name
    // or value from its earlier contents.
    if (source == nullptr) {
        snmp_free_container(*slot);
        *slot = nullptr;
        return true;
    }
    // The result is checked before it is stored, so a failed copy leaves the slot's pointer as it
    // was.
    snmp_container* c = snmp_copy_container_value(*slot, source);
    if (c == nullptr) return false;
    *slot = c;
    return true;
}

}  // namespace

snmp_request* snmp_create_snmp_request(uint32_t version, uint32_t n) {
    if (version != SNMP_VERSION_1 && version != SNMP_VERSION_2C && version != SNMP_VERSION_3) return nullptr;
    snmp_request* request = allocateWithSlots<snmp_request>(n);
    if (request == nullptr) return nullptr;
    request->version = version;
    // The count starts at the full capacity, so the slot setters accept each index below n at
    // once, although the slots are still empty.
    request->varbind_count = n;
    return request;
}

// Releases containers whoever else points at them. After snmp_set_varBind_copy, one of the two
// holders must have its pointers cleared before both are freed.
int snmp_free_snmp_request(snmp_request* request) {
    if (request == nullptr) return SNMP_RC_NOK;
    snmp_clear_adminString(&request->securityName);
    snmp_clear_adminString(&request->contextEngineID);
    snmp_clear_adminString(&request->contextName);
    free(request->community);
    free(request->address);
    // Must come before the record is freed, since the slot array lies in the same block.
    freeSlots(request->varbinds, request->varbind_capacity);
    free(request);
    return 0;
}

int snmp_copy_snmp_request(snmp_request* destination, const snmp_request* source) {
    if (destination == nullptr || source == nullptr) return SNMP_RC_NULL_PTR;
    // Compares with the capacity, not the destination's current count: a destination with 5 slots
    // and a count of 1 still takes 5 varbinds.
    if (source->varbind_count > destination->varbind_capacity) return SNMP_RC_OUT_OF_VARBINDS;
    destination->version = source->version;
    destination->msgID = source->msgID;
    destination->msgMaxSize = source->msgMaxSize;
    destination->securityModel = source->securityModel;
    destination->securityLevel = source->securityLevel;
    // The two arrays run in parallel, so entry k of one must be the same field as entry k of the
    // other.
    const snmp_adminString* from[] = {&source->securityName, &source->contextEngineID, &source->contextName};
    snmp_adminString* to[] = {&destination->securityName, &destination->contextEngineID, &destination->contextName};
    for (int k = 0; k < 3; k++) {
        // An empty or missing source string is skipped, which leaves the destination's earlier
        // string in place. The community and address below follow the same rule.
        if (from[k]->text != nullptr && from[k]->length != 0 && snmp_copy_adminString(to[k], from[k]) != 0)
            return SNMP_RC_NOK;
    }
    if (source->community != nullptr && source->community_len != 0) {
        // The new buffer is obtained before the old one is released, so running out of memory
        // leaves the old community and its length matching. The bytes are counted by community_len
        // and no terminator is added.
        char* community = static_cast<char*>(malloc(source->community_len));
        if (community == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        memcpy(community, source->community, source->community_len);
        free(destination->community);
        destination->community = community;
        destination->community_len = source->community_len;
    }
    if (source->address != nullptr) {
        snmp_net_addr* address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        if (address == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        *address = *source->address;
        free(destination->address);
        destination->address = address;
    }
    destination->request_id = source->request_id;
    destination->non_repeaters = source->non_repeaters;
    destination->max_repetitions = source->max_repetitions;
    destination->error_status = source->error_status;
    destination->error_index = source->error_index;
    destination->pdu_type = source->pdu_type;
    // The count restarts at 0 and rises after each complete slot, so a failed copy leaves a record
    // that counts only whole varbinds. If slot 2 of 4 fails, the count stays at 2. Containers in
    // slots above the count remain with the destination and go when it is freed.
    destination->varbind_count = 0;
    for (uint32_t i = 0; i < source->varbind_count; i++) {
        snmp_varBind* d = &destination->varbinds[i];
        const snmp_varBind* s = &source->varbinds[i];
        d->reserved = s->reserved;
        if (!copyInto(&d->name, s->name) || !copyInto(&d->value, s->value)) return SNMP_RC_NOK;
        destination->varbind_count = i + 1;
    }
    return 0;
}

snmp_trap_pdu* snmp_create_trap_pdu(uint32_t n) { return allocateWithSlots<snmp_trap_pdu>(n); }

void snmp_free_trap_pdu(snmp_trap_pdu* trap) {
    if (trap == nullptr) return;
    free(trap->community);
    free(trap->address);
    snmp_free_container(trap->enterprise);
    // As for a request, the containers go before the block that holds their slots.
    freeSlots(trap->varbinds, trap->varbind_capacity);
    free(trap);
}

// On failure the value is left null, so the slot is still consistent. A caller that wants the old
// value released must do so first.
int set_null_value(snmp_varBind* varbind) {
    if (varbind == nullptr) return SNMP_RC_NULL_PTR;
    varbind->value = snmp_create_value_container(nullptr, 0, ASN_NULL, 0);
    return varbind->value != nullptr ? 0 : SNMP_RC_OUT_OF_MEMORY;
}

// The result tells only whether the index was in range. Failure to make the name or the NULL value
// shows as a null pointer in the slot.
int snmp_set_get_varBind_string(snmp_request* request, const char* oidText, uint32_t i) {
    if (!slotOk(request, i)) return SNMP_RC_NOK;
    request->varbinds[i].name = snmp_create_oid_container(oidText);
    set_null_value(&request->varbinds[i]);
    return 0;
}

int snmp_set_get_varBind_oid_c(snmp_request* request, const snmp_container* oid, uint32_t i) {
    if (!slotOk(request, i)) return SNMP_RC_NOK;
    request->varbinds[i].name = snmp_copy_container_value(nullptr, oid);
    set_null_value(&request->varbinds[i]);
    return 0;
}

int snmp_set_varBind_strings(snmp_request* request, const char* oidText, const void* data, uint32_t length,
                             uint8_t asn1Tag, uint8_t tcType, uint32_t i) {
    if (!slotOk(request, i)) return SNMP_RC_NOK;
    request->varbinds[i].name = snmp_create_oid_container(oidText);
    request->varbinds[i].value = snmp_create_value_container(data, length, asn1Tag, tcType);
    return 0;
}

// Copies pointers only, so the container pair must be released through just one of the two
// holders.
int snmp_set_varBind_copy(snmp_request* request, const snmp_varBind* varbind, uint32_t i) {
    if (!slotOk(request, i) || varbind == nullptr) return SNMP_RC_NOK;
    request->varbinds[i] = *varbind;
    return 0;
}

// The slot gets containers of its own, so both records can later be freed independently.
int snmp_set_varBind_deep_copy(snmp_request* request, const snmp_varBind* varbind, uint32_t i) {
    if (!slotOk(request, i) || varbind == nullptr) return SNMP_RC_NOK;
    snmp_varBind* slot = &request->varbinds[i];
    slot->reserved = varbind->reserved;
    slot->name = snmp_copy_container_value(nullptr, varbind->name);
    slot->value = snmp_copy_container_value(nullptr, varbind->value);
    return 0;
}

// Clearing the source pointers is what transfers ownership: the record the varbind came from can
// then be freed without releasing containers that now belong to this slot. The reserved word stays
// in the source.
int snmp_move_varBind_data(snmp_request* request, snmp_varBind* varbind, uint32_t i) {
    if (!slotOk(request, i) || varbind == nullptr) return SNMP_RC_NOK;
    request->varbinds[i] = *varbind;
    varbind->name = nullptr;
    varbind->value = nullptr;
    return 0;
}
