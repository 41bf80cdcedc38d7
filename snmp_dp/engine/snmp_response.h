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
