// What the engine knows about itself and about the engines it has met: the
// local identity (snmpEngineID, boots, start time, message size, the agent's
// address), the snmpEngine group that shows it to peers, the table of remote
// engines. Below the codec and the security modules that read the identity;
// the engine-wide start-up and upkeep that calls every module is
// snmp_engine_init.h.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// The engine's private enterprise number (32473, the number kept for
// examples and documentation): the root of its own OIDs.
#define SNMP_ENGINE_ENTERPRISE 32473
#define SNMP_ENGINE_ENTERPRISE_OID "1.3.6.1.4.1.32473"

#define SNMP_ROLE_AUTHORITATIVE 1
#define SNMP_ROLE_NON_AUTHORITATIVE 2

extern uint8_t engine_ID[SNMP_MAX_ENGINE_ID] GUARDED_BY(snmp_engine_mutex());
extern uint8_t engine_ID_len GUARDED_BY(snmp_engine_mutex());       // 0 until set, then 1..32
extern int32_t engine_boots GUARDED_BY(snmp_engine_mutex());        // snmpEngineBoots
extern int32_t engine_boot_time GUARDED_BY(snmp_engine_mutex());    // wall-clock second at which snmpEngineTime was 0
extern int32_t engine_mms GUARDED_BY(snmp_engine_mutex());          // snmpEngineMaxMessageSize, at least 484
extern uint16_t engine_roles GUARDED_BY(snmp_engine_mutex());       // SNMP_ROLE_* bits last given
extern uint16_t engine_role GUARDED_BY(snmp_engine_mutex());        // the role in force when engine_roles names one
extern uint8_t engine_discovery GUARDED_BY(snmp_engine_mutex());    // nonzero: unknown remote engines may be learned
// Put into SNMPv1 Trap-PDUs, most significant octet first.
extern uint32_t snmp_agentIPaddress GUARDED_BY(snmp_engine_mutex());
extern uint32_t snmp_agentIPXaddress GUARDED_BY(snmp_engine_mutex());

// The record that sets the local identity.
struct snmp_local_data {
    uint16_t roles;
    uint8_t discovery;
    uint8_t engineID_len;
    uint8_t engineID[SNMP_MAX_ENGINE_ID];
    int32_t mms;
    int32_t boots;
};

// 0; SNMP_RC_NOK for no record, an engine ID of length 0, above 32 or all zero
// octets (with the authoritative role), no role, or an MMS below 484 (the ID
// and boots are then already taken).
int snmp_local_set_engine_data(const snmp_local_data* record);
void snmp_local_set_agent_IPaddress(uint32_t address);
// UDP: its IPv4 address becomes the agent address; IPX accepted; else
// SNMP_RC_NOK.
int snmp_local_set_agent_address(const snmp_net_addr* address);
// snmpEngineTime now.
int32_t snmp_local_engine_time(void);


// The snmpEngine group (1.3.6.1.6.3.10.2.1): starts the engine's clock.
int snmp_init_fwrkmib(void);
int snmp_fwrk_request(snmp_binder* binder);

// ---------------------------------------------------------------- remote engines

// The table keeps at most this many engines; a new one then replaces the one
// unused for the longest time.
#define SNMP_MAX_REMOTE_ENGINES 64

struct snmp_engine_entry {
    snmp_net_addr address;  // where the engine was met
    uint8_t engineID_len;
    uint8_t engineID[SNMP_MAX_ENGINE_ID];
    int32_t boots;
    int32_t time_base;      // local second at which that engine's time was 0
    int32_t latest_time;    // latest snmpEngineTime received
    int32_t mms;
    int32_t last_used;      // local second of the last lookup that found it
};

// What user-based security hands over to learn an engine.
struct snmp_discovery_data {
    const snmp_net_addr* origin;
    uint8_t engineID_len;
    const uint8_t* engineID;
    int32_t mms;
    int32_t boots;
    int32_t time_base;
    int32_t latest_time;
};

snmp_engine_entry* snmp_create_engine_entry(void);
void snmp_free_engine_entry(snmp_engine_entry* entry);
// The table takes the entry: 0; SNMP_RC_NOK no entry; SNMP_RC_OUT_OF_MEMORY no
// memory (the entry stays the caller's). A full table first drops its least
// recently used entry.
int snmp_add_engine_entry(snmp_engine_entry* entry);
void snmp_delete_engine_entry(snmp_engine_entry* entry);
snmp_engine_entry* snmp_find_engine_entry(const uint8_t* engineID, uint32_t length);
snmp_engine_entry* snmp_find_engine_entry_by_addr(const snmp_net_addr* address);
int snmp_engineID_for_addr_known(const snmp_net_addr* address);
// 0; SNMP_RC_DUPLICATE the engine ID is known; SNMP_RC_NOK a length of 0 or
// above 32; SNMP_RC_OUT_OF_MEMORY.
int snmp_add_remote_engine(const snmp_discovery_data* record);
// Number of remote engines, and every one of them dropped.
uint32_t snmp_remote_engine_count(void);
void snmp_destroy_remote_engines(void);
