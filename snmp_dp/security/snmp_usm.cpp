/*
 * Zeroes the usmStats counters under the engine lock and serves them through an SnmpCounterGroup,
 * whose module is registered with snmp_usmStats_request as its request handler.
 */
#include "snmp_dp/security/snmp_usm.h"

#include <string.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"
#include "snmp_dp/security/snmp_usm_user.h"

uint32_t usmStats_a[7] GUARDED_BY(snmp_engine_mutex());

namespace {

// A SET of a counter is notWritable, of anything else in the group noCreation.
SnmpCounterGroup stats("1.3.6.1.6.3.15.1.1", usmStats_a, 6, true);

}  // namespace

void snmp_usm_reset_usmStats(void) {
    SnmpEngineLock lock;
    memset(usmStats_a, 0, sizeof usmStats_a);
}

int snmp_usm_init_usmStats(void) {
    snmp_usm_reset_usmStats();
    return stats.module().registerSubtree(snmp_usmStats_request, 0);
}

int snmp_usmStats_request(snmp_binder* binder) { return stats.module().request(binder); }

int snmp_usm_init(void) {
    // Both calls run even when the first fails, so the counters are still set up.
    int user = snmp_usm_init_usmUser();
    int counters = snmp_usm_init_usmStats();
    return user != 0 ? user : counters;
}
