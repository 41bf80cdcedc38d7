// The engine's process-wide entry points: start-up of every module in order
// (snmp_init_veltrap), the tables' periodic upkeep (snmp_base_cleanup), the
// statistics resets and a program's own SET of a system or snmp group object.
// At the top of the engine: it calls into every module of both folders.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// Every module of the engine initialised in order; the code of the last one
// that failed, 0 when none did.
int snmp_init_veltrap(void);
// The configuration tables' periodic clean-up; the time of the next one.
long snmp_base_cleanup(void);
// Type 3: the snmp group's counters; 1 and 2: also the MPD, application and
// usmStats counters. 0, a module's code, or SNMP_RC_INVALID_RESET_TYPE for
// another type.
int snmp_reset_veltrap(int type);
// A SET of one system (1.3.6.1.2.1.1) or snmp group (1.3.6.1.2.1.11) object
// made by the program itself. 0; SNMP_RC_NOT_FOUND no such object or not
// writable; SNMP_RC_INVALID_VALUE a value the object refuses; SNMP_RC_NOK
// another failure; SNMP_RC_OUT_OF_MEMORY.
int snmp_local_config_set(const snmp_varBind* varbind);
