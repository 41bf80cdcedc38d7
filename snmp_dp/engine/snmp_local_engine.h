// The local engine's identity (snmpEngineID), as the engine's configuration
// sets it at start-up. Rows that name the local engine (a community's context
// engine, a user's key localisation) read it from here.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"

// The engine's private enterprise number (32473, the number kept for
// examples and documentation): the root of its own OIDs.
#define SNMP_ENGINE_ENTERPRISE 32473
#define SNMP_ENGINE_ENTERPRISE_OID "1.3.6.1.4.1.32473"

extern uint8_t engine_ID[SNMP_MAX_ENGINE_ID];
extern uint8_t engine_ID_len;  // 0 until set, then 1..32
