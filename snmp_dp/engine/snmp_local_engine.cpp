/*
 * Keeps the engine's own identity and clock in process-wide variables, shows four of these values
 * to peers as scalars, and holds a bounded table of the remote engines met.
 * snmp_local_set_engine_data fills the identity and snmp_init_fwrkmib starts the clock and
 * registers the subtree; a request then passes through engineModule to a scalar object, which
 * reads the current value. A remote engine comes in through snmp_add_remote_engine, and each
 * successful lookup renews its last_used, which decides who leaves a full table. The recursive
 * engine lock guards all of it, and a caller must hold it for as long as it uses an entry it was
 * given.
 */
#include "snmp_dp/engine/snmp_local_engine.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"

uint8_t engine_ID[SNMP_MAX_ENGINE_ID] GUARDED_BY(snmp_engine_mutex());
uint8_t engine_ID_len GUARDED_BY(snmp_engine_mutex()) = 0;
int32_t engine_boots GUARDED_BY(snmp_engine_mutex()) = 0;
int32_t engine_boot_time GUARDED_BY(snmp_engine_mutex()) = 0;
int32_t engine_mms GUARDED_BY(snmp_engine_mutex()) = 484;
uint16_t engine_roles GUARDED_BY(snmp_engine_mutex()) = 0;
uint16_t engine_role GUARDED_BY(snmp_engine_mutex()) = SNMP_ROLE_AUTHORITATIVE;
uint8_t engine_discovery GUARDED_BY(snmp_engine_mutex()) = 1;
uint32_t snmp_agentIPaddress GUARDED_BY(snmp_engine_mutex()) = 0;
uint32_t snmp_agentIPXaddress GUARDED_BY(snmp_engine_mutex()) = 0;

namespace {

int32_t now() { return static_cast<int32_t>(UTL1_Time()); }

// ---------------------------------------------------------------- snmpEngine group

class EngineID : public SnmpMibScalar {
public:
    int value(snmp_container** v) override REQUIRES(snmp_engine_mutex()) {
        return snmp_put_octets(v, engine_ID, engine_ID_len, SNMP_TC_ENGINE_ID);
    }
};
// A scalar whose number is fetched through a function at each request, so the objects below hold
// no copy that could grow stale.
class EngineNumber : public SnmpMibScalar {
public:
    explicit EngineNumber(int32_t (*read)()) : read_(read) {}
    int value(snmp_container** v) override { return snmp_put_integer(v, read_(), 0); }

private:
    int32_t (*read_)();
};

EngineID engineIdObject;
EngineNumber bootsObject([]() REQUIRES(snmp_engine_mutex()) { return engine_boots; });
EngineNumber timeObject([] { return snmp_local_engine_time(); });
EngineNumber mmsObject([]() REQUIRES(snmp_engine_mutex()) { return engine_mms; });
const SnmpMibObject kEngineObjects[] = {
    {{1, 0}, 1, &engineIdObject, nullptr, nullptr, 0, 0},
    {{2, 0}, 1, &bootsObject, nullptr, nullptr, 0, 0},
    {{3, 0}, 1, &timeObject, nullptr, nullptr, 0, 0},
    {{4, 0}, 1, &mmsObject, nullptr, nullptr, 0, 0},
};
// The 4 is the number of rows in kEngineObjects and has to change with it.
SnmpMibModule engineModule("1.3.6.1.6.3.10.2.1", kEngineObjects, 4, SNMP_ERR_NOTWRITABLE, true);

// ---------------------------------------------------------------- remote engines

// The remote engines in insertion order. The table owns its entries and
// frees them when it goes at exit: a plain vector would drop only the
// pointers, and every engine met would end the process as a leak.
struct EngineTable : std::vector<snmp_engine_entry*> {
    EngineTable() = default;
    // A copy would hold the same pointers, and the two destructors would free each entry twice.
    EngineTable(const EngineTable&) = delete;
    EngineTable& operator=(const EngineTable&) = delete;
    ~EngineTable() {
        for (snmp_engine_entry* e : *this) free(e);
    }
};
EngineTable engines GUARDED_BY(snmp_engine_mutex());

bool allZero(const uint8_t* p, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (p[i] != 0) return false;
    return true;
}

}  // namespace

// Takes the record over step by step, so the order of the tests matters: the identity is stored
// before the message size is looked at. With the non-authoritative role alone, the engine ID and
// boots in the record are ignored.
int snmp_local_set_engine_data(const snmp_local_data* r) {
    SnmpEngineLock lock;
    if (r == nullptr) return SNMP_RC_NOK;
    if (r->roles & SNMP_ROLE_AUTHORITATIVE) {
        // The length is checked before the octets are read or copied, which keeps both within the
        // 32-octet arrays.
        if (r->engineID_len < 1 || r->engineID_len > SNMP_MAX_ENGINE_ID || allZero(r->engineID, r->engineID_len))
            return SNMP_RC_NOK;
        memcpy(engine_ID, r->engineID, r->engineID_len);
        engine_ID_len = r->engineID_len;
        engine_boots = r->boots;
    } else if (!(r->roles & SNMP_ROLE_NON_AUTHORITATIVE)) {
        return SNMP_RC_NOK;
    }
    engine_roles = r->roles;
    if (r->mms < 484) return SNMP_RC_NOK;
    engine_mms = r->mms;
    engine_discovery = r->discovery;
    // A record with both role bits (1 | 2 = 3) leaves engine_role as it was; one with a single bit
    // sets it, so roles 2 gives engine_role 2.
    if (r->roles != (SNMP_ROLE_AUTHORITATIVE | SNMP_ROLE_NON_AUTHORITATIVE)) engine_role = r->roles;
    return 0;
}

void snmp_local_set_agent_IPaddress(uint32_t address) {
    SnmpEngineLock lock;
    snmp_agentIPaddress = address;
}

int snmp_local_set_agent_address(const snmp_net_addr* address) {
    if (address == nullptr) return SNMP_RC_NOK;
    if (address->domain == SNMP_DOMAIN_UDP) {
        const uint8_t* a = address->u.ip.address;
        snmp_local_set_agent_IPaddress((static_cast<uint32_t>(a[0]) << 24) | (a[1] << 16) | (a[2] << 8) | a[3]);
        return 0;
    }
    return address->domain == SNMP_DOMAIN_IPX ? 0 : SNMP_RC_NOK;
}

int32_t snmp_local_engine_time(void) {
    SnmpEngineLock lock;
    return now() - engine_boot_time;
}

int snmp_init_fwrkmib(void) {
    SnmpEngineLock lock;
    engine_boot_time = now();
    return engineModule.registerSubtree(snmp_fwrk_request, 0);
}

int snmp_fwrk_request(snmp_binder* binder) { return engineModule.request(binder); }

// ---------------------------------------------------------------- remote engines

snmp_engine_entry* snmp_create_engine_entry(void) {
    // Zeroed memory: an entry added without an origin keeps an all-zero address.
    return static_cast<snmp_engine_entry*>(calloc(1, sizeof(snmp_engine_entry)));
}

void snmp_free_engine_entry(snmp_engine_entry* entry) { free(entry); }

// Does not look for duplicates; snmp_add_remote_engine does that before it calls. After a return
// of 0 the table owns the entry and frees it on deletion, on eviction or at exit.
int snmp_add_engine_entry(snmp_engine_entry* entry) {
    SnmpEngineLock lock;
    if (entry == nullptr) return SNMP_RC_NOK;
    if (engines.size() >= SNMP_MAX_REMOTE_ENGINES) {
        // A forged stream of engine IDs must not grow the table for ever:
        // the engine unused for the longest time makes room.
        size_t oldest = 0;
        // The comparison is strict, so among entries with the same second the one inserted first
        // goes: with last_used 50, 20, 20 it is index 1.
        for (size_t i = 1; i < engines.size(); i++)
            if (engines[i]->last_used < engines[oldest]->last_used) oldest = i;
        // Frees the entry, so a pointer to it that was kept from an earlier lookup is dead after
        // this.
        snmp_delete_engine_entry(engines[oldest]);
    }
    try {
        engines.push_back(entry);
    } catch (...) {
        return SNMP_RC_OUT_OF_MEMORY;
    }
    return 0;
}

// Searches by pointer, not by engine ID. A pointer that is not in the table is neither removed nor
// freed.
void snmp_delete_engine_entry(snmp_engine_entry* entry) {
    SnmpEngineLock lock;
    for (size_t i = 0; i < engines.size(); i++) {
        if (engines[i] != entry) continue;
        engines.erase(engines.begin() + static_cast<long>(i));
        snmp_free_engine_entry(entry);
        return;
    }
}

// A hit counts as use and protects the entry from eviction for a while. The lengths are compared
// first, so memcmp stays inside both IDs.
snmp_engine_entry* snmp_find_engine_entry(const uint8_t* engineID, uint32_t length) {
    SnmpEngineLock lock;
    if (engineID == nullptr || length == 0) return nullptr;
    for (snmp_engine_entry* e : engines) {
        if (e->engineID_len == length && memcmp(e->engineID, engineID, length) == 0) {
            e->last_used = now();
            return e;
        }
    }
    return nullptr;
}

snmp_engine_entry* snmp_find_engine_entry_by_addr(const snmp_net_addr* address) {
    SnmpEngineLock lock;
    if (address == nullptr) return nullptr;
    for (snmp_engine_entry* e : engines) {
        // The whole address record has to match, port included; the first match in insertion order
        // is returned.
        if (memcmp(&e->address, address, sizeof e->address) == 0) {
            e->last_used = now();
            return e;
        }
    }
    return nullptr;
}

int snmp_engineID_for_addr_known(const snmp_net_addr* address) {
    return snmp_find_engine_entry_by_addr(address) != nullptr ? 1 : 0;
}

int snmp_add_remote_engine(const snmp_discovery_data* r) {
    SnmpEngineLock lock;
    if (r == nullptr || r->engineID == nullptr || r->engineID_len == 0 || r->engineID_len > SNMP_MAX_ENGINE_ID)
        return SNMP_RC_NOK;
    // Refuses a second entry for the same ID, but the lookup has by then renewed the existing
    // entry's last_used.
    if (snmp_find_engine_entry(r->engineID, r->engineID_len) != nullptr) return SNMP_RC_DUPLICATE;
    snmp_engine_entry* e = snmp_create_engine_entry();
    if (e == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    if (r->origin != nullptr) e->address = *r->origin;
    e->engineID_len = r->engineID_len;
    memcpy(e->engineID, r->engineID, r->engineID_len);
    e->mms = r->mms;
    e->boots = r->boots;
    e->time_base = r->time_base;
    e->latest_time = r->latest_time;
    e->last_used = now();
    int rc = snmp_add_engine_entry(e);
    // The table has not taken the entry when it reports a failure, so it is released here.
    if (rc != 0) snmp_free_engine_entry(e);
    return rc;
}

uint32_t snmp_remote_engine_count(void) {
    SnmpEngineLock lock;
    return static_cast<uint32_t>(engines.size());
}

void snmp_destroy_remote_engines(void) {
    SnmpEngineLock lock;
    for (snmp_engine_entry* e : engines) snmp_free_engine_entry(e);
    // The freed pointers must leave the table, or its destructor would free them again at exit.
    engines.clear();
}
