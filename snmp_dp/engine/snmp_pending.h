// The manager's pending list: requests sent and not answered yet, newest
// first. An entry names its session (which this list never reads), its
// request and, for SNMPv3, the engine the request went to, which the response
// must name. Below the manager (snmp_manager.h), which includes it.
//
// Every entry point takes the engine lock (snmp_lock.h); a caller that
// follows an entry's links holds it too.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_records.h"

struct snmp_session;

struct snmp_pending_entry {
    snmp_request* request;
    snmp_session* session;
    // The list's links: followed only under the engine lock.
    snmp_pending_entry* next GUARDED_BY(snmp_engine_mutex());
    snmp_pending_entry* prev GUARDED_BY(snmp_engine_mutex());
    // SNMPv3: the engine the request was last sent to, which its response
    // must name (the table may learn other engines for the address meanwhile).
    uint8_t engineID[SNMP_MAX_ENGINE_ID];
    uint32_t engineID_len;
};

// Engine-wide settings of the exchange (the others are in snmp_config.h).
extern int debug;  // nonzero: the manager path prints what it does

// Both UDP addresses, of the same host and port.
bool snmp_same_udp_address(const snmp_net_addr* a, const snmp_net_addr* b);
// The newest entry, or NULL; the entry of a request, or NULL.
snmp_pending_entry* snmp_pending_first(void);
snmp_pending_entry* snmp_pending_of(const snmp_request* request);
// Notes the engine the entry's request just went to: the one the generator
// took for its address.
void snmp_pending_note_engine(snmp_pending_entry* entry);
// Unlinks and frees the entry (not its request).
void snmp_pending_unlink(snmp_pending_entry* entry);

// The pending list: requests sent and not answered yet.
int snmp_add_pending_request(snmp_session* session, snmp_request* request);
// The newest pending entry of the request-id: its session and request, and
// with remove 1 the entry retired. 0, or SNMP_RC_NOK when there is none.
int find_pending_request(int32_t requestId, snmp_session** session, snmp_request** request, int remove);
// Number of pending entries (for the tests).
uint32_t snmp_pending_count(void);
// Responses dropped because no pending request of that id went to that
// address, because it was answered already or given up, or because an
// SNMPv3 response was not made with its request's security.
uint32_t snmp_dropped_responses(void);
void snmp_reset_dropped_responses(void);
// Takes the pending entry that a response answers (its request-id, its
// origin, and for SNMPv3 its msgID, security model, level and user, the
// engine the request went to and the context): 0 with the entry's session
// and request, the entry retired; SNMP_RC_NOK, counted as dropped (SNMPv3
// also in snmpUnknownPDUHandlers), when there is none. A response of the
// request's ids made with other security leaves the entry pending.
int snmp_take_pending_request(const snmp_request* response, snmp_session** session, snmp_request** request);
// The entry that snmp_take_pending_request would take for the response, left
// pending and nothing counted; NULL for none.
snmp_pending_entry* snmp_pending_answered_by(const snmp_request* response);
