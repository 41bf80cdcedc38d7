// SNMP-NOTIFICATION-MIB (RFC 3413) under 1.3.6.1.6.3.13.1: snmpNotifyTable
// (which notifications go to which targets, selected by tag),
// snmpNotifyFilterProfileTable (the filter profile of a parameters row) and
// snmpNotifyFilterTable (the subtrees a profile includes or excludes).
//
// Index order: notify and profile rows by name, IMPLIED; filter rows by
// profile name (length first) and then subtree (IMPLIED).
#pragma once

#include <stdint.h>

#include "snmp_dp/security/snmp_table.h"
#include "snmp_dp/engine/snmp_lock.h"

#define SNMP_NOTIFY_TRAP 1
#define SNMP_NOTIFY_INFORM 2
#define SNMP_FILTER_INCLUDED 1
#define SNMP_FILTER_EXCLUDED 2

struct snmp_notify_row {
    snmp_adminString name;  // 1..32
    snmp_adminString tag;   // 0..255: one tag, matched against target tag lists
    uint32_t type;          // SNMP_NOTIFY_TRAP or _INFORM
    snmp_row_state row;
};

struct snmp_notify_filter_profile_row {
    snmp_adminString name;         // the snmpTargetParamsName the profile belongs to, 1..32
    snmp_adminString profileName;  // 1..32
    snmp_row_state row;
};

// snmpNotifyFilterTable rows: name is the filter profile name.
typedef snmp_family_row snmp_notify_filter_row;

// The records that make rows; the set hooks receive the same.
struct snmp_notify_values {
    snmp_adminString name;
    snmp_adminString tag;
    uint32_t type;
    uint32_t storageType;
    uint32_t status;
};

struct snmp_notify_filter_profile_values {
    snmp_adminString name;
    snmp_adminString profileName;
    uint32_t storageType;
    uint32_t status;
};

typedef snmp_family_values snmp_notify_filter_values;

extern int snmp_notify_create_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_notify_create_filterP_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_notify_create_filter_rc GUARDED_BY(snmp_engine_mutex());

// ---------------------------------------------------------------- snmpNotifyTable

// SNMP_RC_NULL_PTR record or name missing, or a tag length without text;
// SNMP_RC_INCORRECT_LENGTH name of 0 or more than 32 octets, tag of 256 or
// more; SNMP_RC_NOK type inform; SNMP_RC_OUT_OF_MEMORY.
snmp_notify_row* snmp_notify_create_Entry(const snmp_notify_values* values);
void snmp_notify_free_Entry(snmp_notify_row* row);
// 0, SNMP_RC_NULL_PTR, SNMP_RC_INCORRECT_LENGTH, SNMP_RC_DUPLICATE (the row
// stays the caller's), SNMP_RC_OUT_OF_MEMORY.
int snmp_notify_add_Entry(snmp_notify_row* row);
int snmp_notify_add_notify_entry(const snmp_notify_values* values);
int snmp_notify_delete_Entry(const snmp_notify_row* key);
int snmp_notify_delete_notify_entry(const snmp_adminString* name);
snmp_notify_row* snmp_notify_find_notifyEntry(const snmp_adminString* name);
snmp_notify_row* snmp_first_notify_Entry(void);
// The row after row in index order, or NULL.
snmp_notify_row* snmp_next_notify_Entry(snmp_notify_row* row);
int snmp_notify_cleanup_notifyTable(int mode);
int snmp_notify_destroy_notify_table(void);

// ---------------------------------------------------------------- snmpNotifyFilterProfileTable

// SNMP_RC_NULL_PTR record, name or profile name missing;
// SNMP_RC_INCORRECT_LENGTH either of 0 or more than 32; SNMP_RC_OUT_OF_MEMORY.
snmp_notify_filter_profile_row* snmp_notify_create_filterPEntry(const snmp_notify_filter_profile_values* values);
void snmp_notify_free_filterPEntry(snmp_notify_filter_profile_row* row);
int snmp_notify_add_filterPEntry(snmp_notify_filter_profile_row* row);
int snmp_notify_add_filter_profile_entry(const snmp_notify_filter_profile_values* values);
int snmp_notify_delete_filterPEntry(const snmp_notify_filter_profile_row* key);
int snmp_notify_delete_filter_profile_entry(const snmp_adminString* name);
snmp_notify_filter_profile_row* snmp_notify_find_filterPEntry(const snmp_adminString* name);
snmp_notify_filter_profile_row* snmp_first_notify_filterPEntry(void);
int snmp_notify_cleanup_filterPTable(int mode);
int snmp_notify_destroy_filter_profile_table(void);

// ---------------------------------------------------------------- snmpNotifyFilterTable

// SNMP_RC_NULL_PTR record, name or subtree missing; SNMP_RC_INCORRECT_LENGTH
// name of 0 or more than 32, subtree of 0 or more than 128, mask of 17 or more;
// SNMP_RC_NOK a copy failed; SNMP_RC_OUT_OF_MEMORY.
snmp_notify_filter_row* snmp_notify_create_filterEntry(const snmp_notify_filter_values* values);
void snmp_notify_free_filterEntry(snmp_notify_filter_row* row);
int snmp_notify_add_filterEntry(snmp_notify_filter_row* row);
int snmp_notify_add_filter_entry(const snmp_notify_filter_values* values);
int snmp_notify_delete_filterEntry(const snmp_notify_filter_row* key);
int snmp_notify_delete_filter_entry(const snmp_notify_filter_values* values);
snmp_notify_filter_row* snmp_notify_find_filterEntry(const snmp_adminString* profileName,
                                                     const snmp_container* subtree);
snmp_notify_filter_row* snmp_first_notify_filterEntry(void);
snmp_notify_filter_row* snmp_next_notify_filterEntry(snmp_notify_filter_row* row);
int snmp_notify_cleanup_filterTable(int mode);
int snmp_notify_destroy_filter_table(void);
// An active filter row from texts: profile name, dotted subtree, mask or NULL,
// type and storage type. SNMP_RC_NOK when the text is no OID, else the add's
// code.
int snmp_notify_add_filterMember(const char* profileName, const char* subtreeText, const snmp_container* mask,
                                 uint32_t type, uint32_t storageType);

// ---------------------------------------------------------------- module

// Registers 1.3.6.1.6.3.13.1 (node flags 5) and installs the notification
// originator: 0, SNMP_RC_OUT_OF_MEMORY, or the registration's code.
int snmp_notify_init(void);
// The periodic clean-up of the three tables; returns its argument.
void* snmp_notify_cleanup(void* argument);
int snmp_notify_request(snmp_binder* binder);

void snmp_notify_print_config(void);
void* snmp_notify_print_notifyTable(void* argument);
void* snmp_notify_print_filterPTable(void* argument);
void snmp_notify_print_filterTable(void);
const snmp_notify_values* snmp_print_notify_data(const snmp_notify_values* values);
const snmp_notify_filter_profile_values* snmp_print_notify_filter_profile_data(
    const snmp_notify_filter_profile_values* values);
const snmp_notify_filter_values* snmp_print_notify_filter_data(const snmp_notify_filter_values* values);

// The configuration's set hooks: 0 accepts.
int remote_snmp_notify_set(uint32_t op, const snmp_notify_values* values);
int remote_snmp_notify_filter_profile_set(uint32_t op, const snmp_notify_filter_profile_values* values);
int remote_snmp_notify_filter_set(uint32_t op, const snmp_notify_filter_values* values);
