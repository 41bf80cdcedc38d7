// The system group of SNMPv2-MIB (RFC 3418) under 1.3.6.1.2.1.1: the
// engine's description, enterprise OID, up-time, contact, name, location and
// services, and sysORTable, the list of capabilities the agent announces.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// The current sysObjectID, the engine's enterprise OID.
extern snmp_container* snmp_enterpriseID_p GUARDED_BY(snmp_engine_mutex());

// The initial values (sysDescr "VELTRAP - Norvale system independent agent",
// contact, name and location "VELTRAP - Unspecified", sysServices 0), the
// up-time's start and 1.3.6.1.2.1.1 registered (node flags 0): 0,
// SNMP_RC_OUT_OF_MEMORY or the registration's code.
int snmp_init_system_group(void);
// Hundredths of a second since the group was initialised (whole seconds).
uint32_t snmp_get_sysUptime(void);
// A sysORTable entry in the first free slot: 0; SNMP_RC_INVALID_OID the OID
// text is invalid; SNMP_RC_DUPLICATE an entry with this OID text exists;
// SNMP_RC_INVALID_ASCII_NVT the description is not NVT ASCII;
// SNMP_RC_OUT_OF_MEMORY. sysORLastChange becomes the current up-time.
int snmp_add_agent_capabilities(const char* oidText, const char* description);
// 0, or SNMP_RC_NOT_FOUND when no entry has this OID text.
int snmp_delete_agent_capabilities(const char* oidText);

int snmp_system_request(snmp_binder* binder);
// A SET of the system group made by the program itself: read-only objects
// may be set too.
int snmp_local_system_request(snmp_binder* binder);
