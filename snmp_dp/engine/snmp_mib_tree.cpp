// The MIB object handler's tree of registered subtrees.
//
// The tree has one node per sub-identifier on the path of a registered
// subtree, children in ascending order; a node with a handler owns its whole
// subtree. For GETNEXT the registered nodes are also kept as a flat list in
// OID order (the tree's depth-first order), rebuilt when a registration
// changes, so that "the next subtree" is one step in a list.
#include "snmp_dp/engine/snmp_mib_tree.h"

#include <stdlib.h>

#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"

namespace {


const snmp_mib_node blankNode = {};
snmp_mib_node* objTreeRoot GUARDED_BY(snmp_engine_mutex()) = nullptr;

std::vector<snmp_mib_subtree> registered GUARDED_BY(snmp_engine_mutex());
bool registeredStale GUARDED_BY(snmp_engine_mutex()) = true;

snmp_mib_node* nodeNew() {
    snmp_mib_node* node = static_cast<snmp_mib_node*>(malloc(sizeof(snmp_mib_node)));
    if (node != nullptr) *node = blankNode;
    return node;
}

int check_oid_prefix(const snmp_container* oid) {
    if (oid == nullptr || oid->value_rep != SNMP_REP_OID || oid->size_in_use == 0) return SNMP_RC_INVALID_OID;
    const uint32_t* w = snmp_value_words(oid);
    if (w[0] > 2) return SNMP_RC_INVALID_OID;
    if (oid->size_in_use > 1 && w[0] < 2 && w[1] >= 40) return SNMP_RC_INVALID_OID;
    return 0;
}

// The child of parent with this sub-identifier, made in order when missing.
int insert_child(snmp_mib_node* parent, uint32_t subid, snmp_mib_node** node) {
    snmp_mib_node* before = nullptr;
    snmp_mib_node* at = parent->child;
    while (at != nullptr && at->subid < subid) {
        before = at;
        at = at->next;
    }
    if (at != nullptr && at->subid == subid) {
        *node = at;
        return snmp_mib_node_registered(at) ? SNMP_RC_DUPLICATE : 0;
    }
    snmp_mib_node* fresh = nodeNew();
    if (fresh == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    fresh->subid = subid;
    fresh->prev = before;
    fresh->next = at;
    if (at != nullptr) at->prev = fresh;
    if (before != nullptr) before->next = fresh;
    else parent->child = fresh;
    *node = fresh;
    return 0;
}

void collect(snmp_mib_node* node, std::vector<uint32_t>* path) REQUIRES(snmp_engine_mutex()) {
    for (snmp_mib_node* c = node->child; c != nullptr; c = c->next) {
        path->push_back(c->subid);
        if (snmp_mib_node_registered(c)) registered.push_back({*path, c});
        else collect(c, path);
        path->pop_back();
    }
}

}  // namespace

int snmp_mib_tree_instantiate() {
    SnmpEngineLock lock;
    if (objTreeRoot != nullptr) return 0;
    objTreeRoot = nodeNew();
    if (objTreeRoot == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    objTreeRoot->subid = 0xFFFFFFFFu;
    return 0;
}

bool snmp_mib_node_registered(const snmp_mib_node* node) { return node != nullptr && node->handler != nullptr; }

const std::vector<snmp_mib_subtree>& snmp_mib_tree_in_order() {
    SnmpEngineLock lock;
    if (registeredStale) {
        registered.clear();
        std::vector<uint32_t> path;
        if (objTreeRoot != nullptr) collect(objTreeRoot, &path);
        registeredStale = false;
    }
    return registered;
}

const uint32_t* snmp_oid_subids(const snmp_container* oid, uint32_t* n) {
    if (oid == nullptr || oid->value_rep != SNMP_REP_OID) {
        *n = 0;
        return nullptr;
    }
    *n = oid->size_in_use;
    return snmp_value_words(oid);
}

// The registered node whose subtree holds the varbind's name, with the
// varbind's working word set to the node's position; NULL when none.
snmp_mib_node* snmp_mib_tree_find(snmp_varBind* varbind) {
    SnmpEngineLock lock;
    uint32_t n = 0;
    const uint32_t* s = snmp_oid_subids(varbind->name, &n);
    snmp_mib_node* node = objTreeRoot != nullptr ? objTreeRoot->child : nullptr;
    for (uint32_t depth = 0; depth < n && node != nullptr; depth++) {
        while (node != nullptr && node->subid != s[depth]) node = node->next;
        if (node == nullptr) return nullptr;
        if (snmp_mib_node_registered(node)) {
            varbind->reserved = depth;
            return node;
        }
        node = node->child;
    }
    return nullptr;
}

int snmp_mib_node_call(snmp_mib_node* node, snmp_binder* binder) {
    if (!snmp_mib_node_registered(node)) {
        binder->error_status = SNMP_ERR_NOSUCHNAME;
        return -1;
    }
    return node->handler(binder);
}

size_t snmp_mib_tree_position(const snmp_mib_node* node) {
    const std::vector<snmp_mib_subtree>& list = snmp_mib_tree_in_order();
    for (size_t k = 0; k < list.size(); k++) {
        if (list[k].node == node) return k;
    }
    return list.size();
}

int snmp_register_subtree_with_moh(const snmp_container* oid, snmp_request_handler handler, uint32_t batchLimit,
                                   uint16_t flags) {
    SnmpEngineLock lock;
    if (oid == nullptr) return SNMP_RC_NOK;
    int rc = check_oid_prefix(oid);
    if (rc != 0) return rc;
    rc = snmp_mib_tree_instantiate();
    if (rc != 0) return rc;
    const uint32_t* s = snmp_value_words(oid);
    snmp_mib_node* node = objTreeRoot;
    for (uint32_t i = 0; i < oid->size_in_use; i++) {
        snmp_mib_node* child = nullptr;
        rc = insert_child(node, s[i], &child);
        if (rc == SNMP_RC_DUPLICATE && i + 1 == oid->size_in_use) rc = 0;  // the same subtree again
        if (rc != 0) return rc;
        node = child;
    }
    if (handler != nullptr) {
        node->handler = handler;
        node->batchLimit = batchLimit;
    }
    node->flags = flags;
    registeredStale = true;
    return 0;
}

int snmp_unregister_subtree_with_moh(const snmp_container* oid) {
    SnmpEngineLock lock;
    if (oid == nullptr || oid->value_rep != SNMP_REP_OID) return SNMP_RC_NOK;
    snmp_varBind probe = {0, const_cast<snmp_container*>(oid), nullptr};
    snmp_mib_node* node = snmp_mib_tree_find(&probe);
    if (node == nullptr) return SNMP_RC_NOK;
    node->handler = nullptr;
    registeredStale = true;
    return 0;
}

int snmp_init_mibtree(void) { return 0; }
int snmp_add_mibtree_entry(void) { return 0; }
