// Free-standing variable bindings: a name and a value container made and
// released together (record in snmp_records.h).
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// A varbind whose value type comes from the MIB tree. The tree keeps no
// object types, so these return NULL; _for_oid leaves the name with the caller.
snmp_varBind* snmp_create_varBind_for_oid(snmp_container* name, const void* value, uint32_t length);
snmp_varBind* snmp_create_varBind_by_oid(const char* oidText, const void* value, uint32_t length);
// A varbind named by dotted text holding a value of the given ASN.1 type and
// textual convention (value rules of snmp_create_value_container); NULL on
// failure.
snmp_varBind* snmp_create_varBind(const char* oidText, const void* value, uint32_t length, uint8_t smiType,
                                  uint8_t tc);
// Frees both containers and the varbind.
void snmp_free_varBind(snmp_varBind* varbind);
