/*
 * Handles PDUs that come back from other engines. A response is paired with its pending request
 * and its varbinds move into a new record attached to that request's node; then either the
 * session's callback gets it or, in a walk, checkStep decides whether the walk goes on. Going on
 * means an optional row handler and a new GETNEXT built from the received OIDs, while stopping
 * means ending the walk and dropping the node. Reports feed an SNMPv3 exchange or are printed, and
 * traps and informs are printed. Responses and reports are processed under the engine lock, so
 * callbacks and row handlers run while it is held.
 */
#include "snmp_dp/engine/snmp_response.h"

#include <stdio.h>
#include <stdlib.h>

#include "snmp_dp/engine/snmp_container.h"
#include "snmp_dp/engine/snmp_lock.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_request.h"
#include "snmp_dp/engine/snmp_settings.h"

namespace {

// Bit of tracing that prints received responses and reports in full: a tracing value of 3 includes
// it, 1 does not.
const int kTraceResponses = 0x02;

using Step = snmp_walk_step;

// Classifies one GETNEXT answer, and the order of the tests matters: leaving the subtree is
// checked before the error status, and the error status before the OID order. With base
// 1.3.6.1.2.1.1 and requested 1.3.6.1.2.1.1.1.0, receiving 1.3.6.1.2.1.1.2.0 gives NEXT,
// 1.3.6.1.2.1.2.1.0 gives END, and 1.3.6.1.2.1.1.1.0 again gives DISORDER.
Step checkStep(const snmp_container* base, const snmp_container* requested, const snmp_container* received,
               const snmp_container* value, int32_t errorStatus) {
    if (base == nullptr || requested == nullptr) return SNMP_WALK_END;
    if (received == nullptr) return SNMP_WALK_DISORDER;
    // The comparison is limited to the size of base, so a longer OID below base counts as equal
    // and any other result means the subtree was left.
    int rc = snmp_compare_oid_subids(received, base, base->size_in_use);
    if (debug) printf("compare OID rc = %d\n", rc);
    if (rc != 0) return SNMP_WALK_END;
    // No exception value is a row: endOfMibView ends the walk, and so do
    // noSuchObject and noSuchInstance, which a GETNEXT must never return.
    if (value != nullptr && value->value_rep == SNMP_REP_NONE && value->smi_type >= ASN_NO_SUCH_OBJECT &&
        value->smi_type <= ASN_END_OF_MIB_VIEW) {
        printf("Done, received %s\n", value->smi_type == ASN_END_OF_MIB_VIEW ? "endOfMibView"
                                      : value->smi_type == ASN_NO_SUCH_OBJECT ? "noSuchObject"
                                                                              : "noSuchInstance");
        return SNMP_WALK_END;
    }
    // SNMPv1 has no exception values, so its agents report the end of the MIB this way. Such an
    // answer repeats the requested OID, so without this test ahead of the order check it would be
    // taken for disorder.
    if (errorStatus == SNMP_ERR_NOSUCHNAME) {
        printf("Done, assume endOfMibView\n");
        return SNMP_WALK_END;
    }
    if (errorStatus != 0) {
        printf("Quit, unexpected error_status\n");
        return SNMP_WALK_ERROR;
    }
    // Strictly greater: an answer equal to the requested OID compares as 0 and falls through to
    // disorder.
    if (snmp_compare_oid_subids(received, requested, 0) > 0) return SNMP_WALK_NEXT;
    // An agent that does not advance would have the walk go round for ever.
    char* got = snmp_oid_to_string(received);
    char* asked = snmp_oid_to_string(requested);
    printf("Quit, GETNEXT: OID Received (%s) <= OID requested (%s)\n", got != nullptr ? got : "",
           asked != nullptr ? asked : "");
    free(got);
    free(asked);
    return SNMP_WALK_DISORDER;
}

// Only the first varbind steers a walk, even when several columns are requested. With no varbinds
// this gives null, which checkStep treats as the end for a request and as disorder for a response.
const snmp_container* firstName(const snmp_request* r) { return r->varbind_count > 0 ? r->varbinds[0].name : nullptr; }
const snmp_container* firstValue(const snmp_request* r) {
    return r->varbind_count > 0 ? r->varbinds[0].value : nullptr;
}

// The response record: a GetNext request holding the received varbinds, so
// that a walk can send it on.
snmp_request* responseRecord(const snmp_request* request, snmp_request* received) {
    // Takes the larger count so that each received varbind has a slot: a request with 2 and an
    // answer with 3 need 3 slots, and an answer with 1 still gets 2.
    uint32_t slots = request->varbind_count > received->varbind_count ? request->varbind_count : received->varbind_count;
    snmp_request* r = snmp_build_request(nullptr, SNMP_PDU_GETNEXT, slots);
    if (r == nullptr) return nullptr;
    // Moving leaves the received record without these containers, so its own release cannot touch
    // what the node now keeps.
    for (uint32_t i = 0; i < received->varbind_count; i++) snmp_move_varBind_data(r, &received->varbinds[i], i);
    r->error_status = received->error_status;
    r->error_index = received->error_index;
    return r;
}

// The walk's next GetNext: the response's OIDs with NULL values.
int continueWalk(snmp_session* s, const snmp_request* request, const snmp_request* response) {
    snmp_request* next = snmp_build_request(s, SNMP_PDU_GETNEXT, request->varbind_count);
    if (next == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    if (debug) printf("vb_count=%d\n", static_cast<int>(request->varbind_count));
    // Loops over the request's count, so the number of columns stays constant through the walk,
    // whatever the agent returned.
    for (uint32_t i = 0; i < request->varbind_count; i++) {
        if (debug) printf("setting varbind# %d\n", static_cast<int>(i));
        // A column with no received name gets only a NULL value, which keeps the other columns at
        // their positions.
        const snmp_container* name = i < response->varbind_count ? response->varbinds[i].name : nullptr;
        if (name != nullptr) snmp_set_get_varBind_oid_c(next, name, i);
        else set_null_value(&next->varbinds[i]);
    }
    int rc = snmp_session_send(s, next, 1, 1);
    // After a failed send the new request is still owned here and has to be freed; after a
    // successful one it is left alone.
    if (rc != 0) {
        snmp_free_snmp_request(next);
        if (tracing != 0)
            printf("%s(%d): rc=%d (%s) from %s()\n", snmp_strip_path(__FILE__), __LINE__, rc,
                   snmp_get_ptr_to_snmp_rc_text(rc), "snmp_generate_request");
        return rc;
    }
    snmp_exchange_progress();
    return 0;
}

}  // namespace

snmp_walk_step snmp_check_walk_step(const snmp_container* base, const snmp_container* requested,
                                    const snmp_container* received, const snmp_container* receivedValue,
                                    int32_t errorStatus) {
    return checkStep(base, requested, received, receivedValue, errorStatus);
}

int match_oid_prefix(const snmp_container* base, const snmp_container* requested, const snmp_container* received,
                     const snmp_container* receivedValue, int32_t errorStatus) {
    switch (checkStep(base, requested, received, receivedValue, errorStatus)) {
    case SNMP_WALK_NEXT: return 0;
    case SNMP_WALK_ERROR: return SNMP_RC_NOK;
    default: return SNMP_RC_NOT_FOUND;
    }
}

// Moves the varbinds out of pdu but does not free the record itself. A result of 0 can also mean
// that the response was dropped, so it does not prove that a request was answered.
int handle_snmp_response(snmp_request* pdu) {
    SnmpEngineLock lock;
    if (pdu == nullptr) return SNMP_RC_NOK;
    if (debug) {
        printf("Got response %d\n", static_cast<int>(pdu->request_id));
        snmp_dump_var_binds(pdu);
    }
    if (tracing & kTraceResponses) snmp_print_request(pdu);
    // Checked before the pending entry is taken, so a PDU refused here leaves its request still
    // waiting.
    if (pdu->address == nullptr || pdu->address->domain != SNMP_DOMAIN_UDP) {
        printf("Unsupported domain - only UDP right now. Domain %d\n",
               pdu->address != nullptr ? static_cast<int>(pdu->address->domain) : 0);
        fflush(stdout);
        return SNMP_RC_NOK;
    }
    if (debug) printAddr(pdu->address);
    snmp_session* session = nullptr;
    snmp_request* request = nullptr;
    snmp_request_node* node = nullptr;
    if (snmp_take_pending_request(pdu, &session, &request) == 0) {
        // Matches by pointer rather than by request id, so the node found is the one for exactly
        // the request that was pending. If none matches, node ends as null.
        for (node = session->requests; node != nullptr && node->request != request;) node = node->next;
    }
    // A node that already has a response keeps it; overwriting the pointer would lose the earlier
    // record.
    if (node == nullptr || node->response != nullptr) {
        printf("Failed to find session or request\n");
        fflush(stdout);
        return 0;
    }
    snmp_request* response = responseRecord(request, pdu);
    if (response == nullptr) return SNMP_RC_OUT_OF_MEMORY;
    // From here the node owns the response, so freeing the node also frees the record that
    // callbacks are given.
    node->response = response;
    if (debug) {
        printf("found session\nfound req\n  -\n");
        snmp_dump_var_binds(request);
    }
    // Both conditions are needed: an ordinary request sent on a session with a walk under way
    // still goes to the callback. Its response then stays attached to the node.
    if (session->walk_state != 2 || !node->walk) {
        if (session->callback != nullptr) session->callback(response, session->callback_data);
        if (debug) printf("\nNot walking, completed processing\n");
        return 0;
    }
    if (debug) printf("response point 1\n");
    Step step = checkStep(session->walk_base, firstName(request), firstName(response), firstValue(response),
                          response->error_status);
    int rc = 0;
    // The counter rises only for a NEXT step, and before the comparison. With a limit of 1000, row
    // 1000 is accepted and row 1001 ends the walk without reaching the handler.
    if (step == SNMP_WALK_NEXT && ++session->walk_rows > snmp_walk_max_rows) {
        printf("Quit, the walk passed %u rows\n", static_cast<unsigned>(snmp_walk_max_rows));
        snmp_end_walk(session, SNMP_RC_EXCEEDED_LIMITS, 0, 0);
        snmp_remove_session_request(session, node);
        snmp_free_request_node(node);
        rc = SNMP_RC_EXCEEDED_LIMITS;
    } else if (step == SNMP_WALK_NEXT) {
        if (debug) printf("response point 2\n");
        // The handler sees the row before the next request goes out, so a nonzero result stops the
        // walk with nothing further sent, and becomes the walk's result. Without a handler the row
        // stays in the node.
        rc = session->walk_handler != nullptr ? session->walk_handler(response, session->walk_handler_data) : 0;
        if (rc == 0) rc = continueWalk(session, request, response);
        if (rc != 0) snmp_end_walk(session, rc, 0, 0);
        // A walk that hands its rows on keeps none: the step is done with.
        if (session->walk_handler != nullptr) {
            // Must follow continueWalk, which reads the request and the response that may be
            // released with this node. For the same reason a handler must copy whatever it wants
            // to keep.
            snmp_remove_session_request(session, node);
            snmp_free_request_node(node);
        }
    } else {
        // The step that ended the walk holds no row: its node goes.
        if (debug) printf("response point 3\n");
        // The walk's result differs from the value returned below: a normal end is recorded as 0
        // but returned as SNMP_RC_NOT_FOUND, and disorder is recorded as SNMP_RC_INVALID_OID but
        // also returned as SNMP_RC_NOT_FOUND.
        int result = step == SNMP_WALK_END ? 0 : step == SNMP_WALK_ERROR ? SNMP_RC_NOK : SNMP_RC_INVALID_OID;
        snmp_end_walk(session, result, response->error_status, response->error_index);
        // Only after snmp_end_walk has been given the error fields, because the response is freed
        // with the node.
        snmp_remove_session_request(session, node);
        snmp_free_request_node(node);
        rc = step == SNMP_WALK_ERROR ? SNMP_RC_NOK : SNMP_RC_NOT_FOUND;
    }
    if (debug) printf("response point 4\nReturn from handle_snmp_response - %d\n", rc);
    return rc;
}

int handle_snmp_trap(snmp_trap_pdu* trap) {
    printf("Display of SNMP trap:\n");
    // The community is a password: it is not shown.
    printf("community:       ****\n");
    snmp_print_trap_in(trap);
    return 0;
}

int handle_snmp_trapv2(snmp_request* pdu) {
    printf("Display of SNMP trap V2:\n");
    snmp_print_request_in(pdu);
    return 0;
}

int handle_snmp_inform(snmp_request* pdu) {
    printf("Display of SNMP inform:\n");
    snmp_print_request_in(pdu);
    return 0;
}

// A report counts as part of an exchange only while aid_switch is set and the version is 3;
// otherwise it is just printed and refused.
int handle_snmp_report(snmp_request* pdu) {
    SnmpEngineLock lock;
    if (pdu != nullptr && aid_switch && pdu->version == SNMP_VERSION_3) {
        if (tracing != 0 && pdu->error_status != 0)
            printf("Report PDU has error-status: %s (%d)\n", snmp_get_ptr_to_error_text(pdu->error_status),
                   static_cast<int>(pdu->error_status));
        if (tracing & kTraceResponses) {
            printf("Display of received REPORT:\n");
            snmp_print_request_in(pdu);
            printf("\n");
        }
        snmp_exchange_report(pdu);
        // Limits how many reports can prolong an exchange. Counting from 0, the fourth report is
        // still processed but turns aid_switch off, so a fifth would take the printing path below.
        if (++reports > 3) aid_switch = 0;
        return 0;
    }
    printf("Display of REPORT - PDU\n");
    snmp_print_request_in(pdu);
    printf("\n");
    return SNMP_RC_NOK;
}

// Only traces the timing values; the request is not used and the result is 0 in each case.
int control_snmp_inform(snmp_request*, unsigned long timeout, unsigned long retry) {
    if (tracing != 0) {
        printf("Display of outgoing SNMP inform:\n");
        printf("timeout: %lu, retry: %lu\n", timeout, retry);
    }
    return 0;
}

// A name or value that yields no text is shown as a placeholder, so the output still has one entry
// per varbind. The texts belong to this function and are freed on each pass.
void snmp_dump_var_binds(const snmp_request* request) {
    if (request == nullptr) return;
    for (uint32_t i = 0; i < request->varbind_count; i++) {
        char* name = snmp_oid_to_string(request->varbinds[i].name);
        char* value = snmp_value_to_string_format(request->varbinds[i].value, 0);
        if (name != nullptr) printf("OID=%s, ", name);
        else printf("Rsp OID = ????");
        if (value != nullptr) printf("val =%s, \n", value);
        else printf("\nval=???\n");
        free(name);
        free(value);
    }
    fflush(stdout);
}

int DPIdebug(int level) { return level; }
