/*
 * Answers requests for the engine's description of itself: eight scalars and a table of announced
 * capabilities, with state guarded by the engine lock. A scalar has one slot in each of three
 * arrays, and a SET moves a value through them: check copies it into pending, commit makes it
 * active and keeps the old one in saved, undo puts the old one back, and resetPending frees what
 * is left. Capability entries sit in a growable array whose index is the table index, and adding
 * or removing one stamps sysORLastChange. The init function has to run before requests, since
 * check and commit read the active containers.
 */
#include "snmp_dp/engine/snmp_sys.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "snmp_dp/engine/snmp_settings.h"

// Borrowed, not owned: it points to the same container as active[kObjectID]. It must be set again
// whenever that slot changes, and must not be freed through this name.
snmp_container* snmp_enterpriseID_p GUARDED_BY(snmp_engine_mutex()) = nullptr;

namespace {

// The numbers are both the objects' sub-identifiers and the indexes of the slot arrays, which is
// why those have kScalars + 1 elements and leave index 0 unused.
enum : uint32_t {
    kDescr = 1,
    kObjectID = 2,
    kUpTime = 3,
    kContact = 4,
    kName = 5,
    kLocation = 6,
    kServices = 7,
    kORLastChange = 8,
    kScalars = 8
};
const uint8_t kReadOnly = 3, kReadWrite = 4;

// Slot i holds object i: its current value, the value a SET brings, and the
// value a committed SET replaced (kept for UNDO).
snmp_container* active[kScalars + 1] GUARDED_BY(snmp_engine_mutex());
snmp_container* pending[kScalars + 1] GUARDED_BY(snmp_engine_mutex());
snmp_container* saved[kScalars + 1] GUARDED_BY(snmp_engine_mutex());
time_t start_time GUARDED_BY(snmp_engine_mutex()) = 0;
int config_set GUARDED_BY(snmp_engine_mutex()) = 0;  // 1 while the program itself sets an object

// One sysORTable entry; slot is its sysORIndex.
struct ortable_entry {
    char* oid;
    char* description;
    uint32_t upTime;
    uint32_t slot;
};
// Slot 0 stays empty because valid indexes start at 1. A deleted entry leaves a null hole, so
// loops test each slot, and ortable_a_size counts slots rather than entries.
ortable_entry** ortable_a_p GUARDED_BY(snmp_engine_mutex()) = nullptr;
uint32_t ortable_a_size GUARDED_BY(snmp_engine_mutex()) = 0;

// Builds the instance OID from the object number, for example 1.3.6.1.2.1.1.4.0 for object 4. The
// value stays the caller's and only the name is freed; a name that cannot be made gives -1, which
// refuses the change.
int configHook(uint32_t object, const snmp_container* value) {
    uint32_t subids[] = {1, 3, 6, 1, 2, 1, 1, object, 0};
    snmp_varBind varbind = {7, snmp_create_oid_container_by_int(subids, 9), const_cast<snmp_container*>(value)};
    int rc = varbind.name != nullptr ? remote_snmp_config_set(&varbind) : -1;
    snmp_free_container(varbind.name);
    return rc;
}

// The object's own rules for a new value.
int checkValue(snmp_binder* binder, uint32_t object, const snmp_container* v) {
    switch (object) {
    case kDescr:
    case kContact:
    case kName:
    case kLocation:
        if (v->size_in_use > 255) return doWrongLength(binder);
        return snmp_is_nvt_ascii(snmp_value_octets(v), v->size_in_use) ? 0 : doWrongValue(binder);
    case kObjectID: {
        if (v->size_in_use > 128) return doWrongLength(binder);
        const uint32_t* w = snmp_value_words(v);
        // For an OID, size_in_use counts sub-identifiers. 1.3 passes, 1.40 fails on its second
        // number, and a first number other than 1 or 2 is refused.
        bool ok = v->size_in_use >= 1 && (w[0] == 2 || (w[0] == 1 && v->size_in_use >= 2 && w[1] <= 39));
        return ok ? 0 : doWrongValue(binder);
    }
    case kServices: return snmp_integer_of(v) >= 0 && snmp_integer_of(v) < 128 ? 0 : doWrongValue(binder);
    default: return doGenErr(binder);  // sysUpTime and sysORLastChange are the engine's
    }
}

class SystemScalar : public SnmpMibScalar {
public:
    explicit SystemScalar(uint32_t object) : object_(object) {}
    int value(snmp_container** value) override REQUIRES(snmp_engine_mutex()) {
        // The up-time is not kept current in its slot, so it is computed and stored just before
        // the copy below.
        if (object_ == kUpTime) {
            uint32_t now = snmp_get_sysUptime();
            snmp_container* c = snmp_replace_container_value(active[kUpTime], &now, sizeof now, ASN_TIMETICKS, 0);
            if (c == nullptr) return -1;
            active[kUpTime] = c;
        }
        snmp_container* copy = snmp_copy_container_value(*value, active[object_]);
        // On failure *value is left untouched, so the caller still has the pointer it passed in.
        if (copy == nullptr) return -1;
        *value = copy;
        return 0;
    }
    int check(snmp_binder* binder, const snmp_container* value) override REQUIRES(snmp_engine_mutex()) {
        const snmp_container* current = active[object_];
        // The program's own SETs skip this access test, but not the type and value rules below;
        // the two time objects are therefore refused in checkValue even then.
        if (!config_set && current->access < kReadWrite) return doNotWritable(binder);
        if (value == nullptr || value->smi_type != current->smi_type) return doWrongType(binder);
        if (checkValue(binder, object_, value) != 0) return -1;
        // The request's container is copied, so pending owns its value and does not depend on the
        // request's lifetime.
        snmp_container* copy = snmp_copy_container_value(pending[object_], value);
        if (copy == nullptr) return doResourceUnavailable(binder);
        pending[object_] = copy;
        return 0;
    }
    int commit(snmp_binder* binder) override REQUIRES(snmp_engine_mutex()) {
        if (saved[object_] != nullptr) return 0;  // a second varbind of the same request
        snmp_container* fresh = pending[object_];
        if (fresh == nullptr) return doCommitFailed(binder);
        if (!config_set && configHook(object_, fresh) != 0) return doCommitFailed(binder);
        // The copy came from the request, so the object's access and tc_type are carried over.
        // Otherwise the next check would test the access that came with the request's value
        // instead of the object's.
        fresh->access = active[object_]->access;
        fresh->tc_type = active[object_]->tc_type;
        // Ownership moves along here without copying: the old value goes to saved, the new one to
        // active. Clearing pending keeps resetPending from freeing the container that is now
        // active.
        saved[object_] = active[object_];
        active[object_] = fresh;
        pending[object_] = nullptr;
        // If this object was sysObjectID, the old pointer now refers to the saved container, which
        // resetPending will free.
        snmp_enterpriseID_p = active[kObjectID];
        return 0;
    }
    int undo(snmp_binder* binder) override REQUIRES(snmp_engine_mutex()) {
        if (saved[object_] == nullptr) return 0;  // nothing was committed
        // The hook sees the old value before it is restored. If it refuses, the new value stays
        // active and the old one remains in saved.
        if (configHook(object_, saved[object_]) != 0) return doUndoFailed(binder);
        snmp_free_container(active[object_]);
        active[object_] = saved[object_];
        saved[object_] = nullptr;
        snmp_enterpriseID_p = active[kObjectID];
        return 0;
    }
    // Ends a SET's bookkeeping. Once saved is freed, the change can no longer be undone, and the
    // next commit is again treated as the first.
    void resetPending() override REQUIRES(snmp_engine_mutex()) {
        snmp_free_container(pending[object_]);
        snmp_free_container(saved[object_]);
        pending[object_] = saved[object_] = nullptr;
    }

private:
    uint32_t object_;
};

// sysORTable: the occupied slots in slot order.
class ORTable : public SnmpMibTable, public SnmpColumns {
public:
    static const ortable_entry* of(const void* r) { return static_cast<const ortable_entry*>(r); }
    void* firstRow() override REQUIRES(snmp_engine_mutex()) { return from(1); }
    // Continues from the slot number rather than the pointer, so holes left by deletions are
    // skipped.
    void* nextInOrder(void* row) override REQUIRES(snmp_engine_mutex()) { return from(of(row)->slot + 1); }
    void appendIndex(const void* row, snmp_index* index) const override { index->put(of(row)->slot); }
    int value(const void* row, uint32_t column, snmp_container** value) override {
        const ortable_entry* e = of(row);
        switch (column) {
        case 2: return snmp_put_oid_text(value, e->oid);
        case 3:
            return snmp_put_octets(value, reinterpret_cast<const uint8_t*>(e->description),
                                   static_cast<uint32_t>(strlen(e->description)), SNMP_TC_DISPLAY_STRING);
        default: return snmp_put_unsigned(value, e->upTime, ASN_TIMETICKS, SNMP_TC_TIME_STAMP);
        }
    }

private:
    // Returns the first occupied slot at or after the given one. With slots 1 and 4 in use,
    // from(2) gives the entry in 4, and from(5) gives null, which ends the walk.
    static void* from(uint32_t slot) REQUIRES(snmp_engine_mutex()) {
        for (; slot < ortable_a_size; slot++) {
            if (ortable_a_p[slot] != nullptr) return ortable_a_p[slot];
        }
        return nullptr;
    }
};

// scalars[i] serves object i + 1, so the entries in kObjects must pair object n with scalars[n -
// 1].
SystemScalar scalars[kScalars] = {SystemScalar(1), SystemScalar(2), SystemScalar(3), SystemScalar(4),
                                  SystemScalar(5), SystemScalar(6), SystemScalar(7), SystemScalar(8)};
ORTable orTable;

const SnmpMibObject kObjects[] = {
    {{1, 0}, 1, &scalars[0], nullptr, nullptr, 0, 0}, {{2, 0}, 1, &scalars[1], nullptr, nullptr, 0, 0},
    {{3, 0}, 1, &scalars[2], nullptr, nullptr, 0, 0}, {{4, 0}, 1, &scalars[3], nullptr, nullptr, 0, 0},
    {{5, 0}, 1, &scalars[4], nullptr, nullptr, 0, 0}, {{6, 0}, 1, &scalars[5], nullptr, nullptr, 0, 0},
    {{7, 0}, 1, &scalars[6], nullptr, nullptr, 0, 0}, {{8, 0}, 1, &scalars[7], nullptr, nullptr, 0, 0},
    {{9, 0}, 1, nullptr, &orTable, &orTable, 2, 4},
};
SnmpMibModule systemModule("1.3.6.1.2.1.1", kObjects, sizeof kObjects / sizeof kObjects[0], SNMP_ERR_NOACCESS);

snmp_container* text(const char* s, uint8_t access) {
    snmp_container* c = snmp_create_value_container(s, static_cast<uint32_t>(strlen(s)), ASN_OCTET_STRING,
                                                    SNMP_TC_DISPLAY_STRING);
    if (c != nullptr) c->access = access;
    return c;
}

snmp_container* number(uint32_t v, uint8_t tag, uint8_t access) {
    snmp_container* c = snmp_create_value_container(&v, sizeof v, tag, 0);
    if (c != nullptr) c->access = access;
    return c;
}

// If the new value cannot be stored, the earlier time stamp stays and the caller's change still
// counts as done.
void setLastChange() REQUIRES(snmp_engine_mutex()) {
    uint32_t now = snmp_get_sysUptime();
    snmp_container* c = snmp_replace_container_value(active[kORLastChange], &now, sizeof now, ASN_TIMETICKS, 0);
    if (c != nullptr) active[kORLastChange] = c;
}

}  // namespace

int snmp_init_system_group(void) {
    SnmpEngineLock lock;
    // Runs before the active slots are freed, because each deletion also updates sysORLastChange
    // through its slot.
    for (uint32_t i = 1; i < ortable_a_size; i++) {
        if (ortable_a_p[i] != nullptr) snmp_delete_agent_capabilities(ortable_a_p[i]->oid);
    }
    config_set = 0;
    start_time = UTL1_Time();
    systemModule.resetPending();
    for (uint32_t i = 1; i <= kScalars; i++) snmp_free_container(active[i]);
    const char* unspecified = "VELTRAP - Unspecified";
    active[kDescr] = text("VELTRAP - Norvale system independent agent", kReadOnly);
    active[kObjectID] = snmp_create_oid_container(SNMP_ENGINE_ENTERPRISE_OID ".1");
    if (active[kObjectID] != nullptr) active[kObjectID]->access = kReadOnly;
    active[kUpTime] = number(0, ASN_TIMETICKS, kReadOnly);
    active[kContact] = text(unspecified, kReadWrite);
    active[kName] = text(unspecified, kReadWrite);
    active[kLocation] = text(unspecified, kReadWrite);
    active[kServices] = number(0, ASN_INTEGER, kReadOnly);
    active[kORLastChange] = number(0, ASN_TIMETICKS, kReadOnly);
    snmp_enterpriseID_p = active[kObjectID];
    // The allocations above are checked together here, so nothing is registered unless all eight
    // values exist.
    for (uint32_t i = 1; i <= kScalars; i++) {
        if (active[i] == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    }
    return systemModule.registerSubtree(snmp_system_request, 0);
}

uint32_t snmp_get_sysUptime(void) {
    // Other functions here call this while they already hold the lock, so the engine lock must
    // allow the same thread to take it again.
    SnmpEngineLock lock;
    // 90 seconds give 9000. The result is cut to 32 bits, so it wraps to 0 after about 497 days.
    return static_cast<uint32_t>((UTL1_Time() - start_time) * 100);
}

int snmp_add_agent_capabilities(const char* oidText, const char* description) {
    SnmpEngineLock lock;
    if (oidText == nullptr || snmp_validate_and_count(oidText, 1) == 0) return SNMP_RC_INVALID_OID;
    uint32_t slot = 1;
    // The whole array is searched, since a duplicate may sit beyond a free slot. OIDs are compared
    // as text, not number by number.
    for (uint32_t i = 1; i < ortable_a_size; i++) {
        if (ortable_a_p[i] != nullptr && strcmp(ortable_a_p[i]->oid, oidText) == 0) return SNMP_RC_DUPLICATE;
    }
    if (description == nullptr ||
        !snmp_is_nvt_ascii(reinterpret_cast<const uint8_t*>(description), static_cast<uint32_t>(strlen(description))))
        return SNMP_RC_INVALID_ASCII_NVT;
    while (slot < ortable_a_size && ortable_a_p[slot] != nullptr) slot++;
    if (slot >= ortable_a_size) {
        // Grows by one slot at first and by ten later: the first entry takes slot 1 and makes the
        // size 2, slot 10 makes it 11, and slot 11 makes it 21.
        uint32_t size = slot <= 10 ? slot + 1 : ortable_a_size + 10;
        ortable_entry** grown = static_cast<ortable_entry**>(realloc(ortable_a_p, size * sizeof *grown));
        if (grown == nullptr) return SNMP_RC_OUT_OF_MEMORY;
        // realloc leaves the added slots undefined, and the searches rely on null to recognise a
        // free one.
        for (uint32_t i = ortable_a_size; i < size; i++) grown[i] = nullptr;
        // Stored before the entry is built, so if a later allocation fails the larger array simply
        // remains with its slot free.
        ortable_a_p = grown;
        ortable_a_size = size;
    }
    ortable_entry* e = static_cast<ortable_entry*>(calloc(1, sizeof *e));
    if (e != nullptr) {
        e->oid = strdup(oidText);
        e->description = strdup(description);
    }
    // calloc has set both pointers to null, so whichever strdup failed, free can be called on
    // both.
    if (e == nullptr || e->oid == nullptr || e->description == nullptr) {
        if (e != nullptr) free(e->oid), free(e->description);
        free(e);
        return SNMP_RC_OUT_OF_MEMORY;
    }
    e->upTime = snmp_get_sysUptime();
    e->slot = slot;
    ortable_a_p[slot] = e;
    setLastChange();
    return 0;
}

int snmp_delete_agent_capabilities(const char* oidText) {
    SnmpEngineLock lock;
    // oidText may be the entry's own oid, as in snmp_init_system_group. It is dead after the first
    // free, so the function must return without reading it again.
    for (uint32_t i = 1; i < ortable_a_size && oidText != nullptr; i++) {
        ortable_entry* e = ortable_a_p[i];
        if (e == nullptr || strcmp(e->oid, oidText) != 0) continue;
        free(e->oid);
        free(e->description);
        free(e);
        ortable_a_p[i] = nullptr;
        setLastChange();
        return 0;
    }
    return SNMP_RC_NOT_FOUND;
}

int snmp_system_request(snmp_binder* binder) { return systemModule.request(binder); }
int snmp_local_system_request(snmp_binder* binder) { return systemModule.localSet(binder, &config_set); }
