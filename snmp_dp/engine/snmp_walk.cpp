// The manager's table walks: GetNext steps inside one exchange, their rows
// kept or handed on.
#include "snmp_dp/engine/snmp_walk.h"

#include "snmp_dp/engine/snmp_lock.h"

namespace {

// The session's nodes of the walk, taken off its list, oldest first (the
// session's list is newest first).
snmp_request_node* takeWalkNodes(snmp_session* session) {
    snmp_request_node* list = nullptr;
    for (snmp_request_node* n = session->requests; n != nullptr;) {
        snmp_request_node* next = n->next;
        if (n->walk) {
            snmp_remove_session_request(session, n);
            n->walk = 0;
            n->next = list;
            if (list != nullptr) list->prev = n;
            list = n;
        }
        n = next;
    }
    return list;
}

}  // namespace

snmp_request_node* snmp_walk_table_synch(snmp_session* session, snmp_request* request, int* rc) {
    SnmpEngineLock lock;
    if (session == nullptr) {
        if (rc != nullptr) *rc = SNMP_RC_NULL_PTR;
        return nullptr;
    }
    // A base left by an earlier caller is no walk in progress.
    if (session->walk_state != 2) session->walk_base = nullptr;
    int result = send_and_process_request(session, request, 1);
    if (rc != nullptr) *rc = result;
    snmp_request_node* list = takeWalkNodes(session);
    if (result == SNMP_RC_EXCEEDED_LIMITS || result == SNMP_RC_TIMEOUT) {
        // Past its bounds the walk is no table: its rows go.
        snmp_free_request_list(list);
        list = nullptr;
    }
    return list;
}

int snmp_walk_table(snmp_session* session, snmp_request* request, snmp_walk_row_handler handler, void* data) {
    SnmpEngineLock lock;
    if (session == nullptr || handler == nullptr) return SNMP_RC_NULL_PTR;
    if (session->walk_state != 2) session->walk_base = nullptr;
    session->walk_handler = handler;
    session->walk_handler_data = data;
    int result = send_and_process_request(session, request, 1);
    session->walk_handler = nullptr;
    session->walk_handler_data = nullptr;
    // Only the step in flight when the walk ended can be left.
    snmp_free_request_list(takeWalkNodes(session));
    return result;
}
