// The MIB object handler's tree of registered subtrees (the handler itself,
// which answers requests with it, is snmp_moh.h, which includes this). Every
// MIB module registers its subtree here with a request handler.
//
// The node functions below are the handler's: they run with the engine lock
// held (snmp_lock.h); the registrations take it themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "snmp_dp/engine/snmp_records.h"

// A module's request handler: 0 done; SNMP_RC_NOK failed (the binder's error
// status set); SNMP_RC_NOT_FOUND (GET, GETNEXT) a varbind got an exception or
// ran past the subtree, the error index naming the first of them.
typedef int (*snmp_request_handler)(snmp_binder* binder);

// Node flags given at registration.
#define SNMP_MOH_END_OF_SET 0x01  // call the handler in the END_OF_SET pass
#define SNMP_MOH_FINAL 0x04       // call it in the final pass after every SET
#define SNMP_MOH_SCALAR 0x20      // the subtree is one object: GETNEXT asks for a GET of it
#define SNMP_MOH_TABLE_FLAGS (SNMP_MOH_END_OF_SET | SNMP_MOH_FINAL)

// Registers a subtree: 0; SNMP_RC_NOK no OID; SNMP_RC_INVALID_OID not a valid
// OID (empty, first sub-identifier above 2, second 40 or more under 0 and 1);
// SNMP_RC_DUPLICATE a registered subtree lies above it; SNMP_RC_OUT_OF_MEMORY
// no memory. The same subtree again replaces its handler (when one is given),
// batch limit and flags. batchLimit: the most varbinds one call gets, 0 for no
// limit.
int snmp_register_subtree_with_moh(const snmp_container* oid, snmp_request_handler handler, uint32_t batchLimit,
                                   uint16_t flags);
// The first registered subtree on the OID's path loses its handler: 0, or
// SNMP_RC_NOK when there is none.
int snmp_unregister_subtree_with_moh(const snmp_container* oid);

// The tree's start-up and entries of the original interface: the MIB
// modules type their values themselves, so the tree holds nothing; 0.
int snmp_init_mibtree(void);
int snmp_add_mibtree_entry(void);

// ---------------------------------------------------------------- the handler's view of the tree

// One sub-identifier on the path of a registered subtree.
struct snmp_mib_node {
    uint16_t flags;
    uint32_t subid;
    uint32_t batchLimit;
    snmp_request_handler handler;
    snmp_mib_node* child;  // first child; children in ascending order of subid
    snmp_mib_node* next;
    snmp_mib_node* prev;
};

// Registered nodes in OID order with their OIDs.
struct snmp_mib_subtree {
    std::vector<uint32_t> oid;
    snmp_mib_node* node;
};

// The tree's root made once: 0, or SNMP_RC_OUT_OF_MEMORY.
int snmp_mib_tree_instantiate(void);
// Whether the node is a registered subtree (it has a handler).
bool snmp_mib_node_registered(const snmp_mib_node* node);
// The registered nodes in OID order, rebuilt after a registration changed.
const std::vector<snmp_mib_subtree>& snmp_mib_tree_in_order(void);
// The sub-identifiers of an OID container and their count; NULL (0) for
// another container.
const uint32_t* snmp_oid_subids(const snmp_container* oid, uint32_t* n);
// The registered node whose subtree holds the varbind's name, with the
// varbind's working word set to the node's position; NULL when none.
snmp_mib_node* snmp_mib_tree_find(snmp_varBind* varbind);
// The node's handler called with the binder; an unregistered node sets
// noSuchName and gives -1.
int snmp_mib_node_call(snmp_mib_node* node, snmp_binder* binder);
// The node's place in snmp_mib_tree_in_order (its size when absent).
size_t snmp_mib_tree_position(const snmp_mib_node* node);
