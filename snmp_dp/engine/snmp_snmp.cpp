/*
 * Keeps the engine's SNMP message counters in one array and serves them, with the
 * authentication-trap switch and the set serial number, through two MIB modules. The counter
 * scalars are given pointers into snmpgroup, so the counters have no second copy here. A SET of
 * the switch goes through check and commit, and through undo when it has to be taken back; the
 * fields pending_ and saved_ join these steps. Both init functions prepare their values before
 * they register a subtree, and the state they share belongs to the engine lock.
 */
#include "snmp_dp/engine/snmp_snmp.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"
#include "snmp_dp/engine/snmp_mib_row.h"
#include "snmp_dp/engine/snmp_settings.h"

// Once initialised, element 30 must hold 1 or 2: commit copies it into saved_, where 0 means that
// nothing was committed.
uint32_t snmpgroup[33] GUARDED_BY(snmp_engine_mutex());

namespace {

const int32_t kEnabled = 1, kDisabled = 2;
int config_set GUARDED_BY(snmp_engine_mutex()) = 0;  // 1 while the program itself sets an object

// snmpEnableAuthenTraps: checked, then taken at COMMIT through the
// configuration hook (not for the program's own SETs), given back by UNDO.
class EnableAuthenTraps : public SnmpMibScalar {
public:
    int value(snmp_container** value) override REQUIRES(snmp_engine_mutex()) {
        return snmp_put_integer(value, static_cast<int32_t>(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS]), 0);
    }
    int check(snmp_binder* binder, const snmp_container* value) override {
        if (value == nullptr || value->smi_type != ASN_INTEGER) return doWrongType(binder);
        int32_t v = snmp_integer_of(value);
        if (v != kEnabled && v != kDisabled) return doWrongValue(binder);
        // Only remembered here; snmpgroup changes in commit. As 1 and 2 are the only values
        // accepted, 0 in pending_ can mean that no value was checked.
        pending_ = v;
        return 0;
    }
    int commit(snmp_binder* binder) override REQUIRES(snmp_engine_mutex()) {
        if (pending_ == 0) return doCommitFailed(binder);
        // A repeated commit must not overwrite saved_. With the switch at 2, a SET to 1 leaves
        // saved_ 2 and the element 1; a second pass would make saved_ 1, and undo could no longer
        // return to 2.
        if (saved_ != 0) return 0;
        // The hook is asked before anything changes, so a refusal leaves the element and saved_ as
        // they were.
        if (!config_set && hook(pending_) != 0) return doCommitFailed(binder);
        saved_ = static_cast<int32_t>(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS]);
        snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = static_cast<uint32_t>(pending_);
        return 0;
    }
    int undo(snmp_binder* binder) override REQUIRES(snmp_engine_mutex()) {
        // Undo does not clear saved_, so a repeated undo finds both values equal and stops here
        // without calling the hook again.
        if (saved_ == 0 || static_cast<uint32_t>(saved_) == snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS]) return 0;
        if (hook(saved_) != 0) return doUndoFailed(binder);
        snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = static_cast<uint32_t>(saved_);
        return 0;
    }
    void resetPending() override { pending_ = saved_ = 0; }

private:
    // Both containers exist for this one call and are freed below, so the hook must not keep
    // pointers to them. If either cannot be made the result is -1, which commit and undo treat as
    // a refusal.
    static int hook(int32_t v) {
        snmp_varBind varbind = {7, snmp_create_oid_container("1.3.6.1.2.1.11.30.0"),
                                snmp_create_value_container(&v, sizeof v, ASN_INTEGER, 0)};
        int rc = varbind.name != nullptr && varbind.value != nullptr ? remote_snmp_config_set(&varbind) : -1;
        snmp_free_container(varbind.name);
        snmp_free_container(varbind.value);
        return rc;
    }
    int32_t pending_ = 0;
    int32_t saved_ = 0;
};

SnmpCounterScalar inPkts(&snmpgroup[SNMP_IN_PKTS]);
SnmpCounterScalar inBadVersions(&snmpgroup[SNMP_IN_BAD_VERSIONS]);
SnmpCounterScalar inBadCommunityNames(&snmpgroup[SNMP_IN_BAD_COMMUNITY_NAMES]);
SnmpCounterScalar inBadCommunityUses(&snmpgroup[SNMP_IN_BAD_COMMUNITY_USES]);
SnmpCounterScalar inAsnParseErrs(&snmpgroup[SNMP_IN_ASN_PARSE_ERRS]);
EnableAuthenTraps enableAuthenTraps;
SnmpCounterScalar silentDrops(&snmpgroup[SNMP_SILENT_DROPS]);
SnmpCounterScalar proxyDrops(&snmpgroup[SNMP_PROXY_DROPS]);

const SnmpMibObject kSnmpObjects[] = {
    {{SNMP_IN_PKTS, 0}, 1, &inPkts, nullptr, nullptr, 0, 0},
    {{SNMP_IN_BAD_VERSIONS, 0}, 1, &inBadVersions, nullptr, nullptr, 0, 0},
    {{SNMP_IN_BAD_COMMUNITY_NAMES, 0}, 1, &inBadCommunityNames, nullptr, nullptr, 0, 0},
    {{SNMP_IN_BAD_COMMUNITY_USES, 0}, 1, &inBadCommunityUses, nullptr, nullptr, 0, 0},
    {{SNMP_IN_ASN_PARSE_ERRS, 0}, 1, &inAsnParseErrs, nullptr, nullptr, 0, 0},
    {{SNMP_ENABLE_AUTHEN_TRAPS, 0}, 1, &enableAuthenTraps, nullptr, nullptr, 0, 0},
    {{SNMP_SILENT_DROPS, 0}, 1, &silentDrops, nullptr, nullptr, 0, 0},
    {{SNMP_PROXY_DROPS, 0}, 1, &proxyDrops, nullptr, nullptr, 0, 0},
};
SnmpMibModule snmpModule("1.3.6.1.2.1.11", kSnmpObjects, sizeof kSnmpObjects / sizeof kSnmpObjects[0]);

SnmpSpinLock setSerialNo(&config_set);
const SnmpMibObject kSetObjects[] = {{{1, 0}, 1, &setSerialNo, nullptr, nullptr, 0, 0}};
SnmpMibModule setModule("1.3.6.1.6.3.1.1.6", kSetObjects, 1, SNMP_ERR_NOACCESS);

}  // namespace

int snmp_init_snmp_group(void) {
    SnmpEngineLock lock;
    config_set = 0;
    memset(snmpgroup, 0, sizeof snmpgroup);
    // The memset has just cleared this element too, and 0 is no legal value for it.
    snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = kDisabled;
    enableAuthenTraps.resetPending();
    return snmpModule.registerSubtree(snmp_snmp_request, 0);
}

int snmp_init_snmp_set_group(void) {
    SnmpEngineLock lock;
    config_set = 0;
    setSerialNo.start(static_cast<int32_t>(UTL1_Time()));
    return setModule.registerSubtree(snmp_snmpSet_request, 0);
}

int snmp_reset_snmp_group(void) {
    SnmpEngineLock lock;
    // The switch shares the array with the counters, so it is carried across the memset.
    uint32_t enabled = snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS];
    memset(snmpgroup, 0, sizeof snmpgroup);
    snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS] = enabled;
    return 0;
}

int snmp_snmp_request(snmp_binder* binder) { return snmpModule.request(binder); }
int snmp_snmpSet_request(snmp_binder* binder) { return setModule.request(binder); }
int snmp_local_snmp_request(snmp_binder* binder) { return snmpModule.localSet(binder, &config_set); }
