/*
 * Keeps the message-layer drop counters in one array that a counter group exposes as MIB objects;
 * start-up zeroes them under the engine lock, then registers the subtree with a handler that
 * forwards to the group.
 */
#include "snmp_dp/engine/snmp_mpd.h"

#include <string.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_mib_module.h"

uint32_t mpdStats_a[4] GUARDED_BY(snmp_engine_mutex());

namespace {

SnmpCounterGroup mpdStats("1.3.6.1.6.3.11.2.1", mpdStats_a, 3);

}  // namespace

int snmp_mpd_init(void) { return snmp_mpd_init_mpdStats(); }

int snmp_mpd_init_mpdStats(void) {
    snmp_mpd_reset_mpdStats();
    return mpdStats.module().registerSubtree(snmp_mpdStats_request, 0);
}

int snmp_mpd_reset_mpdStats(void) {
    SnmpEngineLock lock;
    memset(mpdStats_a, 0, sizeof mpdStats_a);
    return 0;
}

int snmp_mpdStats_request(snmp_binder* binder) { return mpdStats.module().request(binder); }
