// The engine's configuration switches that the MIB modules read, and the
// configuration's hooks: the remote set hooks of the configuration tables
// (declared by each table's module, defined here) and the hook of the snmp
// and system groups' writable objects. Every hook accepts every change; with
// trace bits 0xE0 it says what it received.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"

// Print switches: 1 requests, 2 responses, 4 traps and informs, 32, 64, 128
// internal levels 1 to 3; any nonzero value also prints failing codes.
extern int tracing;

// Traces a set hook's call: "Received a SET for <label>:" and the like.
// 0, or 5 for an operation that is no SET phase.
int display_remote_operation(uint32_t op, const char* label);

// The hook of the snmp and system groups: called with the object (its OID
// and the value to be installed) when one of their writable objects is
// committed or undone by a peer. 0 accepts.
int remote_snmp_config_set(const snmp_varBind* varbind);
// Its reading twin; nothing calls it.
int remote_snmp_config_get(const snmp_varBind* varbind);
