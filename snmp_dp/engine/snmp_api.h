// The engine as code outside snmp_dp uses it: a manager that walks an agent's
// tables (the SNMP query class). One include for the start-up and the
// process-wide settings (snmp_config.h), the manager's start-up
// (snmp_manager_init.h), sessions and the request exchange (snmp_manager.h),
// the walk (snmp_walk.h) and its check (snmp_response.h), request records (snmp_request.h), value and OID containers
// (snmp_container.h), their texts (snmp_adminString.h) and the engine lock
// (snmp_lock.h).
//
// The engine's own files include the module headers they need instead, so
// that the layers inside snmp_dp stay visible (engine/README.md).
#pragma once

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_manager_init.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_response.h"
#include "snmp_dp/engine/snmp_walk.h"
