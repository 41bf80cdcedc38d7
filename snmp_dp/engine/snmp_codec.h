// Whole SNMP messages (versions 1, 2c and 3 with user-based security) to and
// from the wire: the message handler decodes every datagram into its
// snmp_message, the generator encodes every outgoing message from its own.
// Below the message level everything is done by the BER primitives.
//
// Decoding a version-3 header runs the user-based security check of the
// incoming message (snmp_usm_msg.h) as soon as the security parameters are
// read; encoding a version-3 message with authentication ends with its
// signature. The codec keeps no state: everything lives in the records.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// Decodes length octets at buffer->start into message: header, community or v3
// security parameters and scoped PDU, and the PDU into message->pdu (a
// version-1 Trap-PDU into message->trap). The PDU's request-id is 2147483647
// until the PDU is read. The records take at most their capacity of varbinds.
// 0, or SNMP_RC_DECODE_ERROR (not BER, wrong tags), SNMP_RC_OUT_OF_BUFFER
// (community too long), SNMP_RC_OUT_OF_VARBINDS, SNMP_RC_OUT_OF_BUFFER,
// SNMP_RC_OUT_OF_MEMORY (varbinds, buffer or memory exhausted),
// SNMP_RC_CODE_OUT_OF_SYNC, SNMP_RC_MPD_INVALID_HDR_DATA to
// SNMP_RC_MPD_UNKNOWN_SECMODEL, SNMP_RC_USM_UNKNOWN_USERNAME,
// SNMP_RC_USM_UNSUPPORTED_SECLEVEL, SNMP_RC_USM_UNKNOWN_ENGINEID,
// SNMP_RC_USM_DECRYPTION_ERROR (v3 header and security). With
// SNMP_BUFFER_NO_USM_CHECK in buffer->flags the security check is skipped (a
// datagram decoded again).
int snmp_decode_message(snmp_message* message, snmp_msg_buffer* buffer);

// Encodes message into buffer's octets, back to front; on success buffer->start
// and buffer->length describe the datagram. 0, or SNMP_RC_OUT_OF_BUFFER,
// SNMP_RC_EXCEEDED_LIMITS, SNMP_RC_OUT_OF_MEMORY (does not fit),
// SNMP_RC_ENCODE_ERROR (version, PDU type or user refused),
// SNMP_RC_USM_UNSUPPORTED_SECLEVEL (authPriv), or the signature's code. A v3
// request at a higher level to an unknown engine for an unknown user is sent as
// a discovery message: noAuthNoPriv, no varbinds; the message's and the PDU's
// security level, msgFlags and the varbind count may then differ afterwards,
// and the caller restores them.
int snmp_encode_message(snmp_msg_buffer* buffer, snmp_message* message);

// The steps, for the tests and the fuzz target. Cursor: *p and *remaining.
int snmp_decode_hdr(snmp_message* message, const uint8_t** p, uint32_t* remaining);
int snmp_decode_v3_hdr(snmp_msg_buffer* buffer, snmp_message* message, const uint8_t** p, uint32_t* remaining);
int decode_pdu(snmp_request* pdu, uint32_t limit, const uint8_t** p, uint32_t* remaining);
int decode_trap_pdu(snmp_trap_pdu* trap, uint32_t limit, const uint8_t** p, uint32_t* remaining);
// At most limit + 1 varbinds into varbinds[]; their containers are reused.
// A name without sub-identifiers is SNMP_RC_DECODE_ERROR.
int decode_varBinds(const uint8_t** p, uint32_t* remaining, uint32_t limit, uint32_t* count, snmp_varBind* varbinds);
// One OBJECT IDENTIFIER of at most 128 sub-identifiers into *oid (reused, or
// made when NULL).
int decode_oid(snmp_container** oid, const uint8_t** p, uint32_t* remaining);

int encode_pdu(uint8_t** pos, uint32_t* free, const snmp_request* pdu);
int encode_trap_pdu(uint8_t** pos, uint32_t* free, const snmp_trap_pdu* trap);
// v1Trap: Counter64 values are left out (SNMPv1 has no such type).
int encode_varBinds(uint8_t** pos, uint32_t* free, uint32_t count, const snmp_varBind* varbinds, int v1Trap);
