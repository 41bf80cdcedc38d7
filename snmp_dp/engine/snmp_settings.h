// The engine's process-wide settings (set by a front end's options, by the
// SNMP query class or directly, before snmp_configure) and the configuration
// hooks: the snmp and system groups' hook and the tracing of the
// configuration tables' set hooks. Every hook accepts every change; with
// trace bits 0xE0 it says what it received.
//
// Low in the engine on purpose: the transport, the MIB groups and the
// configuration tables read these, and snmp_configure (snmp_config.h), which
// starts all of them, sits at the top.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "snmp_dp/engine/snmp_records.h"

// Print switches: 1 requests, 2 responses, 4 traps and informs, 32, 64, 128
// internal levels 1 to 3; any nonzero value also prints failing codes.
extern int tracing;

extern const char* host_p;         // agent host (manager: destination); its address enters the engine ID
extern const char* community_p;    // community of requests and of the community store
extern int community_configured;   // nonzero: community_p is the operator's (-c), not the default
extern const char* contextName_p;  // context of v3 requests
extern const char* user_p;         // v3 user and its password (at least 8 characters)
extern const char* pass_p;
extern const char* sec_proto_p;    // "HMACMD5" selects HMAC-MD5 for the default users, else HMAC-SHA
extern int snmp_secLevel;          // level of the v3 users made here: above 1 authentication
extern int resp_timeout;           // seconds
extern int max_retries;
extern int non_repeaters;
extern int max_repetitions;
extern uint16_t snmp_port;
extern int dolog;                  // packet dumps: 1 incoming, 2 outgoing
extern int do_traps;               // 0: no default notification destinations
extern const char* cmd_p;          // program name for the usage text
extern int short_usage;            // 0 after a help option

// Traces a set hook's call: "Received a SET for <label>:" and the like.
// 0, or 5 for an operation that is no SET phase.
int display_remote_operation(uint32_t op, const char* label);

// The hook of the snmp and system groups: called with the object (its OID
// and the value to be installed) when one of their writable objects is
// committed or undone by a peer. 0 accepts.
int remote_snmp_config_set(const snmp_varBind* varbind);
// Its reading twin; nothing calls it.
int remote_snmp_config_get(const snmp_varBind* varbind);

// The trace bits under which the hooks print what they received.
#define SNMP_TRACE_HOOKS 0xE0

// A configuration table's set hook (remote_snmp_*_set, declared by each
// table): accepts, and with SNMP_TRACE_HOOKS prints the operation and the
// values through the table's row printer.
template <class Values>
int snmp_accept_remote_set(uint32_t op, const char* label, const Values* values,
                           const Values* (*print)(const Values*)) {
    if (display_remote_operation(op, label) == 0 && (tracing & SNMP_TRACE_HOOKS)) {
        print(values);
        fflush(stdout);
    }
    return 0;
}
