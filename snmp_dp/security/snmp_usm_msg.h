// User-based security (RFC 3414) applied to whole messages: the check of an
// incoming version-3 message (engine ID and discovery, user, level, HMAC
// digest, time window), the context check of an incoming request, and the
// signature of an outgoing message. No privacy: authPriv is refused.
//
// Remote engines are learned only from a message that authenticated, or from
// a Report that answers a request this engine sent to that address, so a
// forged datagram can neither fill the remote engine table nor plant a time
// base in it.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// The result of the last incoming check, taken by the context check
// (SNMP_RC_NOT_AUTHENTICATED when there is none).
extern int v3_rc GUARDED_BY(snmp_engine_mutex());

// Checks the message whose security parameters were just decoded; authPos
// points at the 12 authentication octets inside buffer's datagram (zeroed while
// the digest is computed, then restored). 0 or SNMP_RC_NOK,
// SNMP_RC_MPD_UNKNOWN_SECMODEL, SNMP_RC_USM_UNKNOWN_USERNAME to
// SNMP_RC_USM_UNKNOWN_ENGINEID; also stored in v3_rc. Sets current_usm_user_p.
int snmp_auth_msg_v3a(const snmp_net_addr* origin, snmp_msg_buffer* buffer, snmp_message* message,
                      uint8_t* authPos);
// Once per decoded v3 message: the incoming check's result when nonzero; 0 for
// Response, Inform, v2 Trap and Report; for requests the local context engine
// ID (else SNMP_RC_MPD_UNKNOWN_PDU_HANDLER) and a known context (else
// SNMP_RC_APPL_UNKNOWN_CONTEXT), which becomes current_vacm_context_p;
// SNMP_RC_NOK for other types. A second call gives SNMP_RC_NOT_AUTHENTICATED.
int snmp_auth_msg_v3(const snmp_net_addr* origin, snmp_message* message);
// The msgAuthoritativeEngineID of the last message snmp_auth_msg_v3a checked
// (borrowed, into *id): its length, 0 when it named none. An unsigned message
// passes the check whatever engine it names, so the response matching
// compares it with the engine its request went to.
uint32_t snmp_usm_incoming_engine(const uint8_t** id);
// Signs the encoded message: its user's HMAC over the whole datagram into the
// 12 octets at authPos. 0; SNMP_RC_USM_UNKNOWN_USERNAME no active user;
// SNMP_RC_USM_UNSUPPORTED_SECLEVEL no authentication protocol;
// SNMP_RC_INCORRECT_LENGTH wrong parameter length; a key's code.
int snmp_auth_msg_v3_out(snmp_message* message, snmp_msg_buffer* buffer, uint8_t* authPos);

// The reportable v3 requests the message generator sent lately (msgID and
// destination): a Report from there may teach us the engine, which
// snmp_auth_msg_v3 learns only when it answers one of them, and from the
// first such Report only.
void snmp_usm_remember_request(int32_t msgID, const snmp_net_addr* to);
bool snmp_usm_awaits_report(int32_t msgID, const snmp_net_addr* origin);
void snmp_usm_forget_requests(void);
