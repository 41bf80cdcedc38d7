// The version-1 community store: communities (name, transport domain, the
// manager addresses allowed to use them) and access-control entries saying
// which PDU types a community may carry. The default configuration fills it;
// the message handler asks it when a v1/v2c community is not in
// snmpCommunityTable, then checks the entry's PDU types for requests. It has
// no MIB of its own.
//
// Both lists put new entries first, so a lookup meets the newest entry first.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

struct snmp_manager_pair {
    uint32_t mask;   // IPv4, most significant octet first
    uint32_t value;
};

// A community's data; also the argument of the add and modify operations.
struct snmp_community_data {
    uint32_t domain;  // SNMP_DOMAIN_ANY, _UDP or _IPX
    uint8_t* name;
    uint32_t name_len;
    uint32_t attributes;  // compared when the same community is added again
    uint32_t manager_count;
    snmp_manager_pair* managers;
};

// An access-control entry's data.
#define SNMP_ACL_COMMUNITY 1
struct snmp_acl_data {
    uint8_t mask;  // bit n allows PDU type 0xA0 + n
    uint32_t kind; // SNMP_ACL_COMMUNITY, the only kind
    uint8_t* name;
    uint32_t name_len;
    uint32_t domain;
};

struct snmp_acl_entry;
struct snmp_community_entry {
    snmp_community_entry* next;
    snmp_community_entry* prev;
    snmp_acl_entry* acl;
    snmp_community_data data;  // owns name and managers
};
struct snmp_acl_entry {
    snmp_acl_entry* next;
    snmp_acl_entry* prev;
    snmp_community_entry* community;
    snmp_acl_data data;  // owns name
};

extern snmp_community_entry* community_head GUARDED_BY(snmp_engine_mutex());
extern snmp_acl_entry* acl_head GUARDED_BY(snmp_engine_mutex());
extern uint32_t community_count GUARDED_BY(snmp_engine_mutex());
// Named "any_community": accepts any name.
extern snmp_community_entry* any_community GUARDED_BY(snmp_engine_mutex());
extern snmp_community_entry* current_community_p GUARDED_BY(snmp_engine_mutex());  // the last one authenticated

// Both lists emptied: 0.
int snmp_init_authorization(void);
// 0; SNMP_RC_DUPLICATE_SAME the name and domain exist with the same attributes,
// SNMP_RC_DUPLICATE with others; SNMP_RC_NOK managers for a domain other than
// 0, 1 and 5; SNMP_RC_OUT_OF_MEMORY.
int snmp_add_community(const snmp_community_data* data);
int snmp_delete_community(uint32_t domain, const uint8_t* name, uint32_t length);
// New data for a community (its managers kept when the new data has none).
int snmp_modify_community(const snmp_community_data* data);
// The manager list replaced, extended or thinned out. 0; SNMP_RC_NOT_FOUND
// unknown community; SNMP_RC_NOK a domain other than 0, 1 and 5;
// SNMP_RC_OUT_OF_MEMORY.
int snmp_modify_managers(const snmp_community_data* data);
int snmp_add_managers(const snmp_community_data* data);
int snmp_delete_managers(const snmp_community_data* data);
int snmp_destroy_communities(void);
// 0 when the community may be used from origin (and it becomes
// current_community_p), else SNMP_RC_NOT_AUTHENTICATED.
int snmp_auth_msg_v1(const snmp_net_addr* origin, const uint8_t* community, uint32_t length);

// 0; SNMP_RC_NOK no data or another kind; SNMP_RC_DUPLICATE_SAME exists with
// the same mask, SNMP_RC_DUPLICATE with another; SNMP_RC_OUT_OF_MEMORY.
int snmp_add_acl_entry(const snmp_acl_data* data);
snmp_acl_entry* snmp_find_acl(const snmp_acl_data* key);
snmp_acl_data* snmp_find_acl_data(const snmp_acl_data* key);
int snmp_delete_acl_entry(const snmp_acl_data* key);
int snmp_destroy_acl_table(void);
// 0 when the current community's entry allows every bit of mask, else
// SNMP_RC_NOK.
int snmp_acl_check_v1(uint8_t mask);
