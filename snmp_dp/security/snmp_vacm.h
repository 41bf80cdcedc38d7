// View-based access control (RFC 3415): the four tables of the
// SNMP-VIEW-BASED-ACM-MIB as the engine keeps them (contexts, security name to
// group, access rights, view tree families), view matching, and the MIB
// handler that serves the tables under 1.3.6.1.6.3.16.1.
//
// The tables follow the table-module pattern (snmp_table.h). Index order:
// context by name; group by security model, then security name; access by
// group name, context prefix, security model, security level; view by view
// name, then subtree. Strings compare length first, then octets (they are
// not IMPLIED in the index); a subtree by its number of sub-identifiers first.
#pragma once

#include <stdint.h>

#include "snmp_dp/security/snmp_table.h"
#include "snmp_dp/engine/snmp_lock.h"

// ---------------------------------------------------------------- rows

struct snmp_vacm_context_row {
    snmp_adminString contextName;  // 0..32 octets
    snmp_row_state row;
};

struct snmp_vacm_group_row {
    int32_t securityModel;
    snmp_adminString securityName;  // 1..32
    snmp_adminString groupName;     // 1..32 (empty on a row a SET made until it is given)
    snmp_row_state row;
};

struct snmp_vacm_access_row {
    snmp_adminString groupName;      // 1..32
    snmp_adminString contextPrefix;  // 0..32
    int32_t securityModel;
    int32_t securityLevel;
    uint32_t contextMatch;  // 1 exact, 2 prefix
    snmp_adminString readViewName;
    snmp_adminString writeViewName;
    snmp_adminString notifyViewName;
    snmp_row_state row;
};

// vacmViewTreeFamilyTable rows: name is the view name.
typedef snmp_family_row snmp_vacm_view_row;

// The records the add operations take and the set hooks receive: the row's
// fields, strings borrowed (length and pointer), status as a 32-bit value.
struct snmp_vacm_group_values {
    int32_t securityModel;
    snmp_adminString securityName;
    snmp_adminString groupName;
    uint32_t storageType;
    uint32_t status;
};

struct snmp_vacm_access_values {
    snmp_adminString groupName;
    snmp_adminString contextPrefix;
    int32_t securityModel;
    int32_t securityLevel;
    uint32_t contextMatch;
    snmp_adminString readViewName;
    snmp_adminString writeViewName;
    snmp_adminString notifyViewName;
    uint32_t storageType;
    uint32_t status;
};

typedef snmp_family_values snmp_vacm_view_values;

#define SNMP_VACM_INCLUDED 1
#define SNMP_VACM_EXCLUDED 2
#define SNMP_VACM_MATCH_EXACT 1
#define SNMP_VACM_MATCH_PREFIX 2

// ---------------------------------------------------------------- state

// The VACM context of the request being processed (set by community
// authentication and by the SNMPv3 context check); the group and access rows
// the last lookups found.
extern snmp_vacm_context_row* current_vacm_context_p GUARDED_BY(snmp_engine_mutex());
extern snmp_vacm_group_row* current_vacm_group_p GUARDED_BY(snmp_engine_mutex());
extern snmp_vacm_access_row* current_vacm_access_p GUARDED_BY(snmp_engine_mutex());

// The reason of the last refused creation of a row of each table.
extern int snmp_vacm_create_context_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_vacm_create_group_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_vacm_create_access_rc GUARDED_BY(snmp_engine_mutex());
extern int snmp_vacm_create_view_rc GUARDED_BY(snmp_engine_mutex());

// ---------------------------------------------------------------- tables

// Adds the empty context, starts vacmViewSpinLock and registers the subtree
// 1.3.6.1.6.3.16.1 (node flags 5): 0, SNMP_RC_OUT_OF_MEMORY, or the context
// add's code.
int snmp_vacm_init(void);

// Adds return 0; SNMP_RC_DUPLICATE the row exists; SNMP_RC_NULL_PTR a required
// text is missing; SNMP_RC_INCORRECT_LENGTH a length is out of range;
// SNMP_RC_OUT_OF_MEMORY; SNMP_RC_NOK a subtree or mask cannot be
// copied.
int snmp_vacm_add_context_entry(const snmp_adminString* contextName);
int snmp_vacm_delete_context_entry(const snmp_adminString* contextName);
snmp_vacm_context_row* snmp_vacm_find_contextEntry(const snmp_adminString* contextName);

int snmp_vacm_add_group_entry(const snmp_vacm_group_values* values);
int snmp_vacm_delete_group_entry(int32_t securityModel, const snmp_adminString* securityName);
// Exactly this model and name, whatever the row's status; sets current_vacm_group_p.
snmp_vacm_group_row* snmp_vacm_find_groupEntry(int32_t securityModel, const snmp_adminString* securityName);

int snmp_vacm_add_access_entry(const snmp_vacm_access_values* values);
int snmp_vacm_delete_access_entry(const snmp_adminString* groupName, const snmp_adminString* contextPrefix,
                                  int32_t securityModel, int32_t securityLevel);
// Exactly these four index values, whatever the row's status; sets current_vacm_access_p.
snmp_vacm_access_row* snmp_vacm_find_accessEntry(const snmp_adminString* groupName,
                                                 const snmp_adminString* contextPrefix, int32_t securityModel,
                                                 int32_t securityLevel);

int snmp_vacm_add_view_entry(const snmp_vacm_view_values* values);
int snmp_vacm_delete_view_entry(const snmp_adminString* viewName, const snmp_container* subtree);
snmp_vacm_view_row* snmp_vacm_find_viewEntry(const snmp_adminString* viewName, const snmp_container* subtree);
// An active view row from texts: view name, dotted subtree, mask or NULL, type
// and storage type. 0, or an add's code (SNMP_RC_NOK when the text is no OID).
int snmp_vacm_add_viewFamilyMember(const char* viewName, const char* subtreeText, const snmp_container* mask,
                                   uint32_t type, uint32_t storageType);

// The initial views of RFC 3415 appendix A: 1 minimum-secure, 2 semi-secure, 3
// none. 0, the code of the last add that failed, or SNMP_RC_NOK for another
// level.
int snmp_vacm_create_initial_mibViews(int level);

snmp_vacm_context_row* snmp_first_vacm_contextEntry(void);
snmp_vacm_group_row* snmp_first_vacm_groupEntry(void);
snmp_vacm_access_row* snmp_first_vacm_accessEntry(void);
snmp_vacm_view_row* snmp_first_vacm_viewEntry(void);

int snmp_vacm_destroy_context_table(void);
int snmp_vacm_destroy_group_table(void);
int snmp_vacm_destroy_access_table(void);
int snmp_vacm_destroy_view_table(void);

// The periodic clean-up of the group, access and view tables; returns its argument.
void* snmp_vacm_cleanup(void* argument);

// Prints the four tables on standard output.
void snmp_vacm_print_config(void);
// Print a record's names (the set hooks' trace).
const snmp_vacm_group_values* snmp_print_vacm_group_data(const snmp_vacm_group_values* values);
const snmp_vacm_access_values* snmp_print_vacm_access_data(const snmp_vacm_access_values* values);
const snmp_vacm_view_values* snmp_print_vacm_view_data(const snmp_vacm_view_values* values);

// ---------------------------------------------------------------- views

// Whether an OID lies in a view tree family (RFC 3415 vacmViewTreeFamilyMask):
// the OID has at least the subtree's sub-identifiers, and each one whose mask
// bit is 1 (bits beyond the mask count as 1) equals the subtree's. An empty or
// missing mask asks for the whole subtree. 0 match, -1 none, SNMP_RC_NULL_PTR a
// missing argument.
int snmp_oid_family_match(const snmp_container* oid, const snmp_container* subtree, const snmp_container* mask);
int snmp_vacm_view_match(const snmp_container* oid, const snmp_vacm_view_row* row);
// 0 when the OID is in the named view, -1 when it is not. Among the view's
// active rows whose family matches, the longest subtree decides (the later row
// on a tie). mode 1 (GETNEXT) also accepts an OID that is a proper prefix of a
// family of the view.
int snmp_vacm_oid_in_view(const snmp_adminString* viewName, const snmp_container* oid, int mode);

// ---------------------------------------------------------------- MIB handler

int snmp_vacm_request(snmp_binder* binder);

// The configuration's set hooks: 0 accepts, anything else vetoes.
int remote_snmp_vacm_group_set(uint32_t op, const snmp_vacm_group_values* values);
int remote_snmp_vacm_access_set(uint32_t op, const snmp_vacm_access_values* values);
int remote_snmp_vacm_view_set(uint32_t op, const snmp_vacm_view_values* values);
