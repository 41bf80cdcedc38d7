// What the message handler does with the PDUs that are not requests to this
// engine's MIB: responses are matched to the request they answer and
// attached to its node (and a walk goes on or ends with them), reports of an
// SNMPv3 exchange lengthen its wait or end it, traps and informs are shown.
// Also the GETNEXT walk check that every walk applies to each step, and the
// pieces of a command-line manager (usage, value-type keywords, response
// printer, in snmp_frontend.cpp).
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_manager.h"
#include "snmp_dp/engine/snmp_records.h"

// Report handling: on while an SNMPv3 exchange may take reports; reports
// counted while it was on, for the life of the process.
extern int aid_switch;
extern uint32_t reports;

// A Response. It is taken only when a pending request of its request-id went to
// the address it came from (and for SNMPv3 carried its msgID and was made with
// its security: level, user, engine and context, RFC 3412 7.2.12b): a new response
// record (a GetNext request holding the received varbinds, its own request-id)
// is attached to the request's node and the pending entry is retired. Anything
// else is dropped and counted (snmp_dropped_responses). 0; SNMP_RC_NOK for
// another domain than UDP; in a walk, the walk check's result.
int handle_snmp_response(snmp_request* response);
// The GETNEXT walk check of one step: 0 when received lies under base and after
// requested; SNMP_RC_NOT_FOUND at the end of the walk (received outside the
// subtree, an exception value, error status noSuchName, or received not after
// requested: a broken agent); SNMP_RC_NOK on another error status.
int match_oid_prefix(const snmp_container* base, const snmp_container* requested, const snmp_container* received,
                     const snmp_container* receivedValue, int32_t errorStatus);
// The same check, telling the two ends apart: the walk's own end (outside
// the subtree, an exception value, noSuchName) and an agent that answered out
// of order (no OID, or one not after the OID asked for).
enum snmp_walk_step { SNMP_WALK_NEXT = 0, SNMP_WALK_END, SNMP_WALK_ERROR, SNMP_WALK_DISORDER };
snmp_walk_step snmp_check_walk_step(const snmp_container* base, const snmp_container* requested,
                                    const snmp_container* received, const snmp_container* receivedValue,
                                    int32_t errorStatus);
// Walks the subtree of the request's first OID with GetNext requests, inside
// one exchange. The nodes of the walk, oldest first, each holding one response
// whose first varbind lies in the subtree (free them with
// snmp_free_request_list; the caller's own request is not freed), or NULL when
// there is none. *rc (when given): 0 the walk reached the end of the subtree;
// SNMP_RC_NOK an error status ended it (kept in the session's walk_error_status
// and walk_error_index); SNMP_RC_NOT_FOUND an answer did not come in time;
// SNMP_RC_INVALID_OID the agent answered out of order (an OID not after the one
// asked for, or no OID); another code: a request could not be sent.
// SNMP_RC_EXCEEDED_LIMITS or SNMP_RC_TIMEOUT: the walk went past its bounds
// (snmp_manager.h), and its rows are freed: NULL.
snmp_request_node* snmp_walk_table_synch(snmp_session* session, snmp_request* request, int* rc = nullptr);
// The same walk handing each row to handler as it comes and freeing it
// after, so that it holds one step at a time however long the table: the
// walk's result (as *rc above), or the handler's own.
int snmp_walk_table(snmp_session* session, snmp_request* request, snmp_walk_row_handler handler, void* data);

// A version-1 Trap-PDU, an SNMPv2 trap, an inform: printed; 0 (the message
// handler answers the inform).
int handle_snmp_trap(snmp_trap_pdu* trap);
int handle_snmp_trapv2(snmp_request* pdu);
int handle_snmp_inform(snmp_request* pdu);
// A Report: 0 when it belonged to an SNMPv3 exchange (one more wait; a report
// that refuses the exchange's request ends it with the refusal's code), else
// printed, SNMP_RC_NOK.
int handle_snmp_report(snmp_request* pdu);
int control_snmp_inform(snmp_request* pdu, unsigned long timeout, unsigned long retry);
// Debug print of every varbind.
void snmp_dump_var_binds(const snmp_request* request);
// The engine has no DPI sub-agent support: returns level.
int DPIdebug(int level);

// ---------------------------------------------------------------- front-end pieces

// The usage text of a command-line manager; exits with status 1.
void usage(const char* program);
// ASN.1 tag of a value-type keyword (letter case ignored); 0 for none.
uint8_t get_var_type(const char* text);
// Prints a response's values (with trace bit 2 the whole record); with
// show_errors its error status.
void do_print_response(const snmp_request* response, int showErrors);
