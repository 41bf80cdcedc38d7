// The manager's table walks (the exchange in snmp_manager.h; each step is
// checked by the response handler, snmp_response.h).
#pragma once

#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_records.h"

// Walks the subtree of the request's first OID with GetNext requests, inside
// one exchange. The nodes of the walk, oldest first, each holding one response
// whose first varbind lies in the subtree (free them with
// snmp_free_request_list; the caller's own request is not freed), or NULL when
// there is none. *rc (when given): 0 the walk reached the end of the subtree;
// SNMP_RC_NOK an error status ended it (kept in the session's walk_error_status
// and walk_error_index); SNMP_RC_NOT_FOUND an answer did not come in time;
// SNMP_RC_DECODE_ERROR the agent's answer could not be decoded;
// SNMP_RC_INVALID_OID the agent answered out of order (an OID not after the one
// asked for, or no OID); another code: a request could not be sent.
// SNMP_RC_EXCEEDED_LIMITS or SNMP_RC_TIMEOUT: the walk went past its bounds
// (snmp_manager.h), and its rows are freed: NULL.
snmp_request_node* snmp_walk_table_synch(snmp_session* session, snmp_request* request, int* rc = nullptr);
// The same walk handing each row to handler as it comes and freeing it
// after, so that it holds one step at a time however long the table: the
// walk's result (as *rc above), or the handler's own.
int snmp_walk_table(snmp_session* session, snmp_request* request, snmp_walk_row_handler handler, void* data);
