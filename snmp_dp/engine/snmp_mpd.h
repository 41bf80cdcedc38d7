// The message processing and dispatching statistics of SNMP-MPD-MIB
// (RFC 3412): three counters of messages the engine dropped at the message
// layer, served read-only as snmpMPDStats under 1.3.6.1.6.3.11.2.1.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// Element i (1..3) is the counter 1.3.6.1.6.3.11.2.1.i.0; element 0 is not used.
#define SNMP_MPD_UNKNOWN_SECURITY_MODELS 1
#define SNMP_MPD_INVALID_MSGS 2
#define SNMP_MPD_UNKNOWN_PDU_HANDLERS 3
extern uint32_t mpdStats_a[4] GUARDED_BY(snmp_engine_mutex());

int snmp_mpd_init(void);
// Zeroes the counters and registers 1.3.6.1.6.3.11.2.1 (node flags 0): 0,
// SNMP_RC_OUT_OF_MEMORY, or the registration's code.
int snmp_mpd_init_mpdStats(void);
int snmp_mpd_reset_mpdStats(void);
int snmp_mpdStats_request(snmp_binder* binder);
