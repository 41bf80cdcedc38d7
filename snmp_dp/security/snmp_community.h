// SNMP-COMMUNITY-MIB (RFC 3584) under 1.3.6.1.6.3.18.1: snmpCommunityTable
// (table 1), which maps the community of an SNMPv1 or SNMPv2c message to a
// security name and a context, and snmpTargetAddrExtTable (table 2), which
// serves two more columns of the target address rows (their transport mask
// and maximum message size). Also the engine's two community-based security
// jobs: authenticating an incoming v1/v2c message against the table, and
// choosing the community of an outgoing notification.
#pragma once

#include <stdint.h>

#include <string>

#include "snmp_dp/security/snmp_table.h"
#include "snmp_dp/engine/snmp_lock.h"

struct snmp_community_row {
    snmp_adminString index;            // snmpCommunityIndex, 1..32, IMPLIED
    snmp_adminString communityName;    // 0..255
    snmp_adminString securityName;     // 1..32
    snmp_adminString contextEngineID;  // 0..32
    snmp_adminString contextName;      // 0..32
    snmp_adminString transportTag;     // 0..255; empty: any origin
    snmp_row_state row;
};

// The record that makes a row; the set hook receives the same.
struct snmp_community_values {
    snmp_adminString index;
    snmp_adminString communityName;
    snmp_adminString securityName;
    snmp_adminString contextEngineID;
    snmp_adminString contextName;
    snmp_adminString transportTag;
    uint32_t storageType;
    uint32_t status;
};

extern int snmp_community_create_comm_rc GUARDED_BY(snmp_engine_mutex());

// A row from a record, or NULL with the reason in
// snmp_community_create_comm_rc: SNMP_RC_NULL_PTR record or index missing;
// SNMP_RC_INCORRECT_LENGTH index of 0 or more than 32 octets, a community name
// of 256 or more, a security name of 0 or more than 32, a context engine ID or
// name of more than 32; SNMP_RC_OUT_OF_MEMORY; a string copy's code.
snmp_community_row* snmp_community_create_commEntry(const snmp_community_values* values);
void snmp_community_free_commEntry(snmp_community_row* row);
// 0; SNMP_RC_NULL_PTR no row or index; SNMP_RC_INCORRECT_LENGTH index length;
// SNMP_RC_DUPLICATE exists (the row stays the caller's); SNMP_RC_OUT_OF_MEMORY.
int snmp_community_add_commEntry(snmp_community_row* row);
int snmp_community_add_comm_entry(const snmp_community_values* values);
// key: a row (or record of its shape) with the index set. 0 or
// SNMP_RC_NOT_FOUND.
int snmp_community_delete_commEntry(const snmp_community_row* key);
int snmp_community_delete_comm_entry(const snmp_adminString* index);
snmp_community_row* snmp_community_find_commEntry(const snmp_adminString* index);
snmp_community_row* snmp_first_communityEntry(void);
int snmp_community_cleanup_commTable(int mode);
int snmp_community_destroy_comm_table(void);
// The periodic clean-up; returns its argument.
void* snmp_community_cleanup(void* argument);

// Registers 1.3.6.1.6.3.18.1 (node flags 5): 0, or SNMP_RC_OUT_OF_MEMORY.
int snmp_community_init(void);
int snmp_community_request(snmp_binder* binder);

// Authenticates an incoming v1/v2c message: the first active row (index order)
// whose community name is the message's and whose transport tag is empty or
// selects an active target address row matching the origin (under the row's
// transport mask). The message then carries the row's security name, context
// engine ID and context name (and the target's MMS as its msgMaxSize). Requests
// also need the local context engine ID (else SNMP_RC_MPD_UNKNOWN_PDU_HANDLER)
// and a known VACM context (else SNMP_RC_APPL_UNKNOWN_CONTEXT), which becomes
// current_vacm_context_p. 0; SNMP_RC_NOT_AUTHENTICATED no row; SNMP_RC_NOK not
// an SNMP PDU type.
int snmp_community_auth_msg(const snmp_net_addr* origin, snmp_message* message);
// The community of an outgoing notification: the first active row whose
// security name, context engine ID and context name are the request's and whose
// tag is empty or selects a target whose address is the request's destination.
// The request gets a copy of its community name: 0; SNMP_RC_NOT_FOUND none (the
// request unchanged); SNMP_RC_OUT_OF_MEMORY.
int snmp_community_for_notify(snmp_request* request);

void snmp_community_print_commTable(void);
void snmp_community_print_config(void);

const snmp_community_values* snmp_print_community_data(const snmp_community_values* values);

// The configuration's set hook: 0 accepts.
int remote_snmp_community_set(uint32_t op, const snmp_community_values* values);
