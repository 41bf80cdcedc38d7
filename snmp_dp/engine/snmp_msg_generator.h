// The message generator: turns a PDU record into an SNMP message and sends
// it. It fills the header for the PDU's version (community; or msgID, flags,
// size, security parameters and context for v3), turns an SNMPv2 trap into a
// version-1 Trap-PDU for a version-1 destination, makes the Report PDUs of
// the message handler, and builds a trap from a version-1 style description.
// One 4096-octet buffer serves every message, so a message is encoded and
// sent before the next is started.
#pragma once

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/engine/snmp_lock.h"

// Allocates the generator's records: 0, or SNMP_RC_OUT_OF_MEMORY.
int snmp_init_message_generator(void);
// Sends a request or notification built by the caller (version, destination,
// community or v3 security fields set). On return request->msgID holds the
// msgID sent. 0, or the failing step's code: SNMP_RC_NOK bad record or version,
// SNMP_RC_OUT_OF_MEMORY, SNMP_RC_INVALID_PDU_TYPE a PDU type that is not sent
// this way, the encoding's or the send's.
int snmp_generate_packet(snmp_request* request);
// Encodes and sends a message record (a response, a report): 0, or the
// encoding's or the send's code. flags is not used.
int snmp_generate_message(const snmp_net_addr* address, snmp_message* message, int flags);
// An SNMPv1 request to address with the community: as snmp_generate_packet.
int snmp_generate_request(const snmp_net_addr* address, const char* community, uint32_t communityLength,
                          snmp_request* request);
// The Report of RFC 3412 7.1 for a refused v3 message whose reportableFlag is
// set: the counter of code as its varbind. 0 (also when nothing is due),
// SNMP_RC_NOK, or the send's code.
int snmp_generate_report_pdu(snmp_message* message, snmp_msg_buffer* buffer, int code);
// A version-1 style trap sent as an SNMPv2 notification through the
// notification originator. 0 (also when an authenticationFailure trap is
// disabled); SNMP_RC_NOK; SNMP_RC_NULL_PTR no trap; SNMP_RC_INVALID_TRAP_TYPE a
// bad trap type; SNMP_RC_EXCEEDED_LIMITS too many varbinds;
// SNMP_RC_OUT_OF_MEMORY; SNMP_RC_NOT_FOUND no originator yet; else the
// originator's code.
int snmp_generate_trap(const snmp_trap_pdu* trap);
// The agent address for a domain's Trap-PDU.
uint32_t get_agent_address(uint32_t domain);

// The notification originator, which sends a notification PDU to the targets
// the notification tables select; NULL until one is installed.
extern int (*snmp_notification_originator)(snmp_request* pdu) GUARDED_BY(snmp_engine_mutex());

// Forgets the requests sent that may draw a Report: for the tests.
void snmp_generator_reset_msgID(void);
