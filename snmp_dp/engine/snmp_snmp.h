// The snmp group of SNMPv2-MIB (RFC 3418) under 1.3.6.1.2.1.11: the engine's
// message counters and snmpEnableAuthenTraps; and the snmpSet group under
// 1.3.6.1.6.3.1.1.6: snmpSetSerialNo, a TestAndIncr lock for managers.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// snmpgroup[i] is object 1.3.6.1.2.1.11.i. Served: these; 2 and 7..29 (the
// objects SNMPv2-MIB dropped) are kept but not served.
#define SNMP_IN_PKTS 1
#define SNMP_IN_BAD_VERSIONS 3
#define SNMP_IN_BAD_COMMUNITY_NAMES 4
#define SNMP_IN_BAD_COMMUNITY_USES 5
#define SNMP_IN_ASN_PARSE_ERRS 6
#define SNMP_ENABLE_AUTHEN_TRAPS 30  // 1 enabled, 2 disabled
#define SNMP_SILENT_DROPS 31
#define SNMP_PROXY_DROPS 32
extern uint32_t snmpgroup[33] GUARDED_BY(snmp_engine_mutex());

// Counters to 0, snmpEnableAuthenTraps to disabled, 1.3.6.1.2.1.11 registered
// (node flags 0): 0, SNMP_RC_OUT_OF_MEMORY or the registration's code.
int snmp_init_snmp_group(void);
// snmpSetSerialNo from the time of day, 1.3.6.1.6.3.1.1.6 registered.
int snmp_init_snmp_set_group(void);
// Every counter back to 0 (snmpEnableAuthenTraps stays).
int snmp_reset_snmp_group(void);

int snmp_snmp_request(snmp_binder* binder);
int snmp_snmpSet_request(snmp_binder* binder);
// A SET of the snmp group made by the program itself: check, then COMMIT.
int snmp_local_snmp_request(snmp_binder* binder);
