// The nodes of a session's request list (snmp_manager.h): one per request
// sent, holding its response once it came.
#include <stdio.h>
#include <stdlib.h>

#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_pending.h"
#include "snmp_dp/engine/snmp_request.h"

// Puts the node at the head, so the list runs from newest to oldest. The node starts zeroed, with
// no response and with owned unset, so the request stays the caller's to free until owned is set.
snmp_request_node* snmp_add_session_request(snmp_session* session, snmp_request* request) {
    SnmpEngineLock lock;
    if (session == nullptr) return nullptr;
    snmp_request_node* node = static_cast<snmp_request_node*>(calloc(1, sizeof(snmp_request_node)));
    if (node == nullptr) return nullptr;
    node->request = request;
    node->next = session->requests;
    if (session->requests != nullptr) session->requests->prev = node;
    session->requests = node;
    return node;
}

// Returns the first match from the head, so the newest node wins if two requests share an id.
// Nodes without a request are passed over.
snmp_request_node* find_request(snmp_session* session, int32_t requestId) {
    SnmpEngineLock lock;
    if (session == nullptr) {
        printf("NULL session in find_request\n");
        return nullptr;
    }
    for (snmp_request_node* n = session->requests; n != nullptr; n = n->next)
        if (n->request != nullptr && n->request->request_id == requestId) return n;
    return nullptr;
}

int remove_request(snmp_session* session, int32_t requestId) {
    // find_request and the calls below take the same lock again, so it must allow re-entry by the
    // thread that holds it.
    SnmpEngineLock lock;
    snmp_request_node* node = find_request(session, requestId);
    if (node == nullptr) return SNMP_RC_NOT_FOUND;
    // Unlinked first, because freeing a node does not repair its neighbours' pointers.
    snmp_remove_session_request(session, node);
    node->response = nullptr;  // the caller's once found
    snmp_free_request_node(node);
    return 0;
}

void snmp_remove_session_request(snmp_session* session, snmp_request_node* node) {
    SnmpEngineLock lock;
    if (session == nullptr || node == nullptr) return;
    // A node without prev changes the list head only if it is the head. An unlinked node therefore
    // leaves the session untouched.
    if (node->prev != nullptr) node->prev->next = node->next;
    else if (session->requests == node) session->requests = node->next;
    if (node->next != nullptr) node->next->prev = node->prev;
    // Clearing both links makes a second removal of the same node do nothing.
    node->next = node->prev = nullptr;
}

// Expects a node already out of its list, or a list being freed whole. The response always goes
// with the node, the request only when owned is set.
void snmp_free_request_node(snmp_request_node* node) {
    SnmpEngineLock lock;
    if (node == nullptr) return;
    // A request still pending may not outlive its entry.
    if (snmp_pending_entry* e = snmp_pending_of(node->request)) snmp_pending_unlink(e);
    snmp_free_snmp_request(node->response);
    if (node->owned) snmp_free_snmp_request(node->request);
    free(node);
}

// Does not clear the session's head pointer; a caller that passes session->requests must reset it.
void snmp_free_request_list(snmp_request_node* list) {
    SnmpEngineLock lock;
    while (list != nullptr) {
        // Read before the node is freed, as the link lies inside it.
        snmp_request_node* next = list->next;
        snmp_free_request_node(list);
        list = next;
    }
}
