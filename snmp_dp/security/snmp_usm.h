// The usmStats counters of SNMP-USER-BASED-SM-MIB (RFC 3414) under
// 1.3.6.1.6.3.15.1.1, which user-based security counts into and which are
// served read-only.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// Element i (1..6) is the counter 1.3.6.1.6.3.15.1.1.i.0; element 0 is not used.
#define SNMP_USM_STATS_UNSUPPORTED_SEC_LEVELS 1
#define SNMP_USM_STATS_NOT_IN_TIME_WINDOWS 2
#define SNMP_USM_STATS_UNKNOWN_USER_NAMES 3
#define SNMP_USM_STATS_UNKNOWN_ENGINE_IDS 4
#define SNMP_USM_STATS_WRONG_DIGESTS 5
#define SNMP_USM_STATS_DECRYPTION_ERRORS 6
extern uint32_t usmStats_a[7] GUARDED_BY(snmp_engine_mutex());

void snmp_usm_reset_usmStats(void);
// Zeroes the counters and registers 1.3.6.1.6.3.15.1.1 (node flags 0): 0,
// SNMP_RC_OUT_OF_MEMORY, or the registration's code.
int snmp_usm_init_usmStats(void);
int snmp_usmStats_request(snmp_binder* binder);
// Both usm modules: the user table's code when nonzero, else the statistics'.
int snmp_usm_init(void);
