// The message handler: the engine's receive entry point. Each datagram is
// decoded, counted, authenticated (community-based security for SNMPv1 and
// SNMPv2c, user-based security for SNMPv3) and dispatched by PDU type:
// requests go to the MIB object handler and are answered, responses,
// notifications and reports to the callbacks of snmp_response.h. Decoding
// and security failures get the prescribed error responses and Reports.
// The message handler also drives the configuration tables' clean-up.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"

// The handler sets snmp_mh_max_resp_size (snmp_moh.h) for each GetBulk
// request it passes to the MIB object handler.

// Allocates the handler's records: 0, or SNMP_RC_OUT_OF_MEMORY.
int snmp_init_message_handler(void);
// The configuration tables' periodic upkeep, which a message sets off when it
// is due: it returns the time of the next one. The engine's start-up
// (snmp_init_veltrap, above this handler) installs snmp_base_cleanup; none
// until then.
typedef long (*snmp_upkeep_function)(void);
void snmp_message_handler_set_upkeep(snmp_upkeep_function upkeep);
// Handles one datagram from origin: 0 when it was handled (and answered where
// an answer is due), else the first failing code.
int snmp_process_message(const snmp_net_addr* origin, const uint8_t* data, uint32_t length);
// The varbind budget of an SNMPv3 GetBulk answer for a requester's msgMaxSize.
int32_t get_v2_mms_v3(int32_t maxSize);

// Turns an SNMPv2 answer into SNMPv1 conventions (RFC 2576 4.3): the error
// status mapped to noSuchName, badValue or genErr; then the first varbind
// (before the error index, when one is set) holding an exception or a
// Counter64 makes the answer noSuchName at its position. Returns pdu.
snmp_request* snmp_convert_pdu_v2_to_v1(snmp_request* pdu);
