// The PDU records: snmp_request (one PDU with its message parameters) and
// snmp_trap_pdu (a version-1 Trap-PDU), their lifetime, copy, and the
// routines that fill their varbind slots. Records in snmp_records.h.
//
// Slot setters overwrite a slot without releasing what it held: they are for
// empty slots, or slots whose containers are owned elsewhere (after
// snmp_set_varBind_copy two records share them).
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// A zeroed record of version 0, 1 or 3 with n varbind slots (varbind_count n)
// and request-id 0; NULL for another version or no memory.
snmp_request* snmp_create_snmp_request(uint32_t version, uint32_t n);
// Releases the record with its strings, community, address and every
// container in its slots. 0, or SNMP_RC_NOK for no record.
int snmp_free_snmp_request(snmp_request* request);
// Copies the message parameters, PDU fields and varbinds of source into
// destination (its own copies of strings, community, address and containers).
// 0; SNMP_RC_NULL_PTR when either is missing; SNMP_RC_OUT_OF_VARBINDS when
// destination has fewer slots than source has varbinds (nothing copied);
// SNMP_RC_NOK or SNMP_RC_OUT_OF_MEMORY when a copy fails.
int snmp_copy_snmp_request(snmp_request* destination, const snmp_request* source);

// A version-1 Trap-PDU record with n varbind slots, zeroed; NULL on no memory.
snmp_trap_pdu* snmp_create_trap_pdu(uint32_t n);
// Releases the record with its community, enterprise, address and containers.
void snmp_free_trap_pdu(snmp_trap_pdu* trap);

// The varbind's value becomes a new NULL value; the old one is not released.
int set_null_value(snmp_varBind* varbind);
// Slot i (below varbind_count, else SNMP_RC_NOK) gets the OID parsed from the
// text (none when the text is invalid; still 0) and a NULL value.
int snmp_set_get_varBind_string(snmp_request* request, const char* oidText, uint32_t i);
// Slot i gets a copy of the OID container and a NULL value.
int snmp_set_get_varBind_oid_c(snmp_request* request, const snmp_container* oid, uint32_t i);
// Slot i gets the OID of the text and a value of the given type (value rules
// of snmp_create_value_container).
int snmp_set_varBind_strings(snmp_request* request, const char* oidText, const void* data, uint32_t length,
                             uint8_t asn1Tag, uint8_t tcType, uint32_t i);
// Slot i takes the varbind's three words: the containers are then shared.
int snmp_set_varBind_copy(snmp_request* request, const snmp_varBind* varbind, uint32_t i);
// Slot i takes the working word and copies of both containers.
int snmp_set_varBind_deep_copy(snmp_request* request, const snmp_varBind* varbind, uint32_t i);
// Slot i takes the varbind's three words; the varbind is left without name
// and value.
int snmp_move_varBind_data(snmp_request* request, snmp_varBind* varbind, uint32_t i);
