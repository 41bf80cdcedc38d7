// The message handler's state that the MIB side reads, and its conversion of
// an answer to SNMPv1 conventions.
#pragma once

#include <stdint.h>

#include "snmp_dp/engine/snmp_records.h"

// The response size limit of the GetBulk request being answered (octets of
// varbinds); 0 when the message handler set none. The MIB object handler
// never lets an answer pass it, nor what the engine's 4096-octet buffer holds.
extern int32_t snmp_mh_max_resp_size;

// Turns an SNMPv2 answer into SNMPv1 conventions (RFC 2576 4.3): the error
// status mapped to noSuchName, badValue or genErr; then the first varbind
// (before the error index, when one is set) holding an exception or a
// Counter64 makes the answer noSuchName at its position. Returns pdu.
snmp_request* snmp_convert_pdu_v2_to_v1(snmp_request* pdu);
