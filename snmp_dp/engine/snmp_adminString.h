// SnmpAdminString records: the counted strings in which every table of the
// engine keeps its names, tags and index strings (record in snmp_records.h);
// and the engine's other small texts: octets as NVT ASCII, transport
// addresses. Below the containers: needs nothing but the records.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

#define SNMP_ADMIN_STRING_MAX 255

// A new record holding a copy of length octets; NULL on a bad length or no memory.
snmp_adminString* snmp_create_adminString_u(const uint8_t* octets, uint32_t length);
// Sets str to a fresh copy of length octets (length 0: no text). For an empty
// record: a text str already held is not released. 0; SNMP_RC_NULL_PTR when
// length is not 0 and octets are missing (or no record);
// SNMP_RC_INCORRECT_LENGTH above 255 octets; SNMP_RC_OUT_OF_MEMORY.
int snmp_fill_adminString_u(snmp_adminString* str, const uint8_t* octets, uint32_t length);
// Copies src into dst, reusing dst's text when it is long enough. 0;
// SNMP_RC_NULL_PTR when either is missing; SNMP_RC_INCORRECT_LENGTH when src is
// longer than 255; SNMP_RC_OUT_OF_MEMORY.
int snmp_copy_adminString(snmp_adminString* dst, const snmp_adminString* src);
// Frees a record made by snmp_create_adminString_u and its text.
void snmp_free_adminString(snmp_adminString* str);
// Frees the text of a record held inside another record and empties it.
void snmp_clear_adminString(snmp_adminString* str);
// 1 when tag's text occurs anywhere in list's text (a substring test), else 0;
// an empty list or tag contains nothing and is contained in nothing.
int snmp_adminString_contains_string(const snmp_adminString* list, const snmp_adminString* tag);
// Index order of two strings: -1, 0 or 1. implied 0: the shorter first (a
// length-prefixed OID index), then the octets as unsigned values; implied 1
// (IMPLIED index): the octets first, then the shorter. SNMP_RC_NULL_PTR when a
// record is missing, or octets to compare are missing.
int snmp_compare_adminString_implied(const snmp_adminString* a, const snmp_adminString* b, int implied);
// The text in a module buffer of 256 octets that the next call overwrites
// (empty for an empty record); NULL for no record. For printing only.
const char* snmp_adminString_to_str(const snmp_adminString* str);
// Prints "label: text\n" on standard output when str exists; returns str.
const snmp_adminString* snmp_print_adminString(const snmp_adminString* str, const char* label);

// 1 when every octet is at most 126 and every carriage return is followed by
// a line feed or a zero octet; else 0. Decides text or hex in prints.
int snmp_is_nvt_ascii(const uint8_t* octets, uint32_t length);
// 1 when octets show as text, else 0 (they show in hexadecimal): at least one
// octet, NVT ASCII, and every octet printable or white space (tab, line feed,
// vertical tab, form feed, carriage return) but a last one that may be zero.
// The one rule of the engine's value texts and of the SNMP tables, so that
// binary octets (a MAC address) never show as text cut at a zero octet.
int snmp_octets_are_text(const uint8_t* octets, uint32_t length);
// A malloc'ed copy of length octets (one zero octet for length 0); NULL when
// memory runs out.
uint8_t* snmp_get_native_copy(const uint8_t* octets, uint32_t length);
// 0 equal, -1 different (or another domain), -2 a domain that cannot be compared.
int snmp_compare_net_addr(const snmp_net_addr* a, const snmp_net_addr* b);
// "UDP 10.1.2.3 port 161" and the like, in a module buffer that the next call
// overwrites; "Null ptr" for none.
const char* snmp_net_addr_to_string(const snmp_net_addr* address);
