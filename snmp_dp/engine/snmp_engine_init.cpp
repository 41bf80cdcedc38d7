// The engine's start-up, upkeep and resets (snmp_engine_init.h).
#include "snmp_dp/engine/snmp_engine_init.h"

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_message_handler.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/engine/snmp_mpd.h"
#include "snmp_dp/engine/snmp_msg_generator.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_snmp.h"
#include "snmp_dp/engine/snmp_sys.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "snmp_dp/security/snmp_notify.h"
#include "snmp_dp/security/snmp_notify_originator.h"
#include "snmp_dp/security/snmp_target.h"
#include "snmp_dp/security/snmp_usm.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "snmp_dp/security/snmp_vacm.h"

namespace {

// Keeps the code of the last step that failed.
void keep(int rc, int* last) {
    if (rc != 0) *last = rc;
}

}  // namespace

// A failing step does not stop the start-up: the steps after it still run, and a later failure
// replaces the code of an earlier one. A caller that gets a nonzero code therefore has a partly
// started engine and the name of one failure, not of the first.
int snmp_init_veltrap(void) {
    SnmpEngineLock lock;
    snmp_debug_init(nullptr);
    int last = 0;
    snmp_message_handler_set_upkeep(snmp_base_cleanup);
    keep(snmp_init_message_handler(), &last);
    keep(snmp_init_mibtree(), &last);
    keep(snmp_init_system_group(), &last);
    keep(snmp_init_snmp_group(), &last);
    keep(snmp_init_snmp_set_group(), &last);
    keep(snmp_init_authorization(), &last);
    keep(snmp_mpd_init(), &last);
    keep(snmp_appl_init(), &last);
    keep(snmp_usm_init(), &last);
    // Stamps engine_boot_time as well as registering its group, so snmpEngineTime counts from this
    // step and not from the top of the function.
    keep(snmp_init_fwrkmib(), &last);
    keep(snmp_vacm_init(), &last);
    keep(snmp_target_init(), &last);
    keep(snmp_community_init(), &last);
    keep(snmp_notify_init(), &last);
    keep(snmp_notify_originator_init(), &last);
    keep(snmp_init_message_generator(), &last);
    return last;
}

// One lock spans all five clean-ups, so no other thread's request sees the tables between two of
// them. The result is an absolute time in seconds, not a delay: called at second 1000 it returns
// 1300.
long snmp_base_cleanup(void) {
    SnmpEngineLock lock;
    snmp_vacm_cleanup(nullptr);
    snmp_target_cleanup(nullptr);
    snmp_community_cleanup(nullptr);
    snmp_notify_cleanup(nullptr);
    snmp_usm_cleanup(nullptr);
    return static_cast<long>(UTL1_Time()) + 300;
}

int snmp_reset_veltrap(int type) {
    SnmpEngineLock lock;
    // Tested before the first reset, so a bad type leaves all counters as they were.
    if (type < 1 || type > 3) return SNMP_RC_INVALID_RESET_TYPE;
    int last = 0;
    keep(snmp_reset_snmp_group(), &last);
    if (type == 3) return last;
    keep(snmp_mpd_reset_mpdStats(), &last);
    keep(snmp_appl_reset_applStats(), &last);
    snmp_usm_reset_usmStats();
    return last;
}

int snmp_local_config_set(const snmp_varBind* varbind) {
    SnmpEngineLock lock;
    if (varbind == nullptr || varbind->name == nullptr) return SNMP_RC_NOT_FOUND;
    snmp_container* mib2 = snmp_create_oid_container("1.3.6.1.2.1");
    if (mib2 == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    // Compares just the leading subidentifiers, as many as the prefix has. For 1.3.6.1.2.1.11.30.0
    // the first six match and the one that follows, 11, becomes group and selects the snmp group's
    // function.
    int prefix = snmp_compare_oid_subids(varbind->name, mib2, mib2->size_in_use);
    // Freed before the result is looked at, so that the returns below have nothing of it to
    // release.
    snmp_free_container(mib2);
    uint32_t group = 0;
    if (prefix != 0 || snmp_oid_next_subid(varbind->name, &group, 5) != 0) return SNMP_RC_NOT_FOUND;
    int (*local)(snmp_binder*) = group == 1 ? snmp_local_system_request : group == 11 ? snmp_local_snmp_request : nullptr;
    if (local == nullptr) return SNMP_RC_NOT_FOUND;
    snmp_varBind copy = {};
    if (copy_varBind(&copy, varbind) != 0) return SNMP_RC_OUT_OF_MEMORY;
    copy.reserved = 6;
    snmp_binder binder = {SNMP_OP_SET, 0, 0, 1, &copy};
    // The return value is not used; the outcome is read from binder.error_status, which outlives
    // the copied name and value freed next.
    local(&binder);
    snmp_free_container(copy.name);
    snmp_free_container(copy.value);
    switch (binder.error_status) {
    case SNMP_ERR_NOERROR: return 0;
    case SNMP_ERR_NOSUCHNAME:
    case SNMP_ERR_NOACCESS:
    case SNMP_ERR_NOCREATION:
    case SNMP_ERR_NOTWRITABLE: return SNMP_RC_NOT_FOUND;
    case SNMP_ERR_WRONGLENGTH:
    case SNMP_ERR_WRONGENCODING:
    case SNMP_ERR_WRONGVALUE:
    case SNMP_ERR_INCONSISTENTVALUE: return SNMP_RC_INVALID_VALUE;
    default: return SNMP_RC_NOK;
    }
}
