// SNMP-TARGET-MIB (RFC 3413) under 1.3.6.1.6.3.12.1: snmpTargetAddrTable
// (where notifications go, and which origins a tagged community accepts),
// snmpTargetParamsTable (the message model and security towards a target),
// snmpTargetSpinLock and the counters snmpUnavailableContexts and
// snmpUnknownContexts. Both tables are indexed by their name, IMPLIED.
//
// A target address is kept as its transport domain and its TAddress octets
// (RFC 3417: UDP the IPv4 address then the port, network order; IPX network,
// node and socket), so that TDomain and TAddress may be set in any order.
#pragma once

#include <stdint.h>

#include "snmp_dp/security/snmp_table.h"
#include "snmp_dp/engine/snmp_lock.h"

#define SNMP_TADDRESS_MAX 16

struct snmp_target_addr_row {
    snmp_adminString name;  // 1..32
    uint32_t domain;        // SNMP_DOMAIN_UDP, SNMP_DOMAIN_IPX, 0 none
    uint8_t taddress[SNMP_TADDRESS_MAX];
    uint32_t addressLength;  // 6 UDP, 12 IPX, 0; then the length of the last TAddress SET
    uint32_t timeout;        // hundredths of a second; kept, not used by the engine
    uint32_t retryCount;     // 0..255; kept, not used by the engine
    snmp_adminString tagList;  // tags separated by white space
    snmp_adminString params;   // the name of a snmpTargetParamsTable row
    snmp_adminString tMask;    // snmpTargetAddrTMask (TAddress octets), empty for none
    uint32_t mms;              // snmpTargetAddrMMS, 0 for none
    snmp_row_state row;
};

struct snmp_target_params_row {
    snmp_adminString name;  // 1..32
    uint32_t mpModel;       // 0 SNMPv1, 1 SNMPv2c, 3 SNMPv3
    uint32_t securityModel; // 1..3
    snmp_adminString securityName;  // 0..32
    uint32_t securityLevel;         // 1..3
    snmp_row_state row;
};

// The record that makes an address row; the set hook receives the same.
struct snmp_target_addr_values {
    snmp_adminString name;
    const snmp_net_addr* address;  // required
    uint32_t timeout;
    uint32_t retryCount;
    snmp_adminString tagList;
    snmp_adminString params;
    uint32_t storageType;
    uint32_t status;
    const snmp_net_addr* mask;  // or NULL; read by its own domain
    uint32_t mms;
};

struct snmp_target_params_values {
    snmp_adminString name;
    uint32_t mpModel;
    uint32_t securityModel;
    snmp_adminString securityName;
    uint32_t securityLevel;
    uint32_t storageType;
    uint32_t status;
};

// Entry 4 snmpUnavailableContexts, entry 5 snmpUnknownContexts.
extern uint32_t applStats_a[6] GUARDED_BY(snmp_engine_mutex());
extern int snmp_target_create_addr_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_target_create_params_rc GUARDED_BY(snmp_engine_mutex());

// ---------------------------------------------------------------- addresses

// The TAddress octets of a transport address (UDP 6, IPX 12) into out: their
// count, 0 for another domain.
uint32_t snmp_net_addr_to_taddress(const snmp_net_addr* address, uint8_t out[SNMP_TADDRESS_MAX]);
// A row's address as a transport address: 0, or SNMP_RC_NOK when its domain and
// TAddress do not make one.
int snmp_target_addr_to_net_addr(const snmp_target_addr_row* row, snmp_net_addr* out);

// ---------------------------------------------------------------- rows

// A row from a record, or NULL with the reason in snmp_target_create_addr_rc:
// SNMP_RC_NULL_PTR record, name or address missing; SNMP_RC_INCORRECT_LENGTH
// name of 0 or more than 32 octets; SNMP_RC_INCONSISTENT_VALUE a mask of
// another domain than the address; SNMP_RC_OUT_OF_MEMORY; a string copy's code.
snmp_target_addr_row* snmp_target_create_addrEntry(const snmp_target_addr_values* values);
void snmp_target_free_addrEntry(snmp_target_addr_row* row);
// 0; SNMP_RC_NULL_PTR no row or name; SNMP_RC_INCORRECT_LENGTH name length;
// SNMP_RC_DUPLICATE exists (the row stays the caller's); SNMP_RC_OUT_OF_MEMORY.
int snmp_target_add_addrEntry(snmp_target_addr_row* row);
int snmp_target_add_addr_entry(const snmp_target_addr_values* values);
// key: a row (or record of its shape) with the name set. 0 or
// SNMP_RC_NOT_FOUND.
int snmp_target_delete_addrEntry(const snmp_target_addr_row* key);
int snmp_target_delete_addr_entry(const snmp_adminString* name);
snmp_target_addr_row* snmp_target_find_addrEntry(const snmp_adminString* name);
snmp_target_addr_row* snmp_first_target_addrEntry(void);
int snmp_target_destroy_addr_table(void);
int snmp_target_cleanup_addrTable(int mode);
// The next address row whose tag list contains the tag: after the row named
// by cursor, or from the first row when cursor is empty; NULL when the cursor
// names no row or no further row carries the tag. Rows of every status.
snmp_target_addr_row* snmp_target_find_addrEntry_by_tag(const snmp_adminString* cursor,
                                                        const snmp_adminString* tag);

// The same for parameters rows: SNMP_RC_NULL_PTR record, name or security name
// missing; SNMP_RC_INCORRECT_LENGTH either of 0 or more than 32 octets.
snmp_target_params_row* snmp_target_create_paramsEntry(const snmp_target_params_values* values);
void snmp_target_free_paramsEntry(snmp_target_params_row* row);
int snmp_target_add_paramsEntry(snmp_target_params_row* row);
int snmp_target_add_params_entry(const snmp_target_params_values* values);
int snmp_target_delete_paramsEntry(const snmp_target_params_row* key);
int snmp_target_delete_params_entry(const snmp_adminString* name);
snmp_target_params_row* snmp_target_find_paramsEntry(const snmp_adminString* name);
snmp_target_params_row* snmp_first_target_paramsEntry(void);
int snmp_target_destroy_params_table(void);
int snmp_target_cleanup_paramsTable(int mode);

// The address table as the community module serves its snmpTargetAddrExtTable
// columns over it (the same rows, the same pending set).
SnmpRowTable& snmp_target_addr_table(void);

// ---------------------------------------------------------------- module

// Starts the spin lock, zeroes the counters and registers 1.3.6.1.6.3.12.1
// (node flags 5): 0, or SNMP_RC_OUT_OF_MEMORY when the OID cannot be made.
int snmp_target_init(void);
int snmp_appl_init(void);
int snmp_appl_reset_applStats(void);
// The periodic clean-up of both tables; returns its argument.
void* snmp_target_cleanup(void* argument);
int snmp_target_request(snmp_binder* binder);

void snmp_target_print_config(void);
void* snmp_target_print_addrTable(void* argument);
void snmp_target_print_paramsTable(void);
const snmp_target_addr_values* snmp_print_target_addr_data(const snmp_target_addr_values* values);
const snmp_target_params_values* snmp_print_target_params_data(const snmp_target_params_values* values);

// The configuration's set hooks: 0 accepts.
int remote_snmp_target_addr_set(uint32_t op, const snmp_target_addr_values* values);
int remote_snmp_target_params_set(uint32_t op, const snmp_target_params_values* values);
