// Value and OID containers: the one heap object in which the engine keeps
// every SNMP value and every object identifier (record in snmp_records.h).
//
// A container is self-describing (ASN.1 tag, textual convention,
// representation) and its block carries guard tags, so a routine handed a
// pointer that is no container refuses it instead of writing through it.
// The value area of a block holds at least 8 octets: an octet string for n
// octets gets max(n, 8), an OID for n sub-identifiers max(n, 2), anything else
// 8. A container is reused in place whenever its block is large enough.
//
// Ownership: the creator frees a container with snmp_free_container. Every
// routine that may enlarge a container returns the container to use from then
// on; when it moved the container it has already freed the old block. On
// failure (NULL) the container it was given is still valid and unchanged.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// ---------------------------------------------------------------- lifetime

// A zeroed container for count elements of representation value_rep (1 to 12),
// size_in_use 0; NULL for another representation or no memory.
snmp_container* snmp_create_container(uint8_t value_rep, uint32_t count);
// Releases a container after checking its guard tags; NULL or a block without
// intact tags is left alone.
void snmp_free_container(snmp_container* c);
// Prepares c for new contents of count elements: size = count, size_in_use 0,
// the representation set; types, access and old value octets stay when the
// block is large enough, else a new zeroed container replaces c (c freed).
// NULL for bad guard tags, a refused representation or no memory (c stays).
snmp_container* snmp_reuse_container(snmp_container* c, uint8_t value_rep, uint32_t count);
// Room for n more elements (size += n), moving the container when needed.
snmp_container* snmp_expand_container(snmp_container* c, uint32_t n);

// ---------------------------------------------------------------- object identifiers

// Number of arcs of a valid dotted OID text, 0 when invalid. Grammar: an
// optional leading ".", then decimal arcs of at most 2^32-1 joined by single
// dots. With check_first_arcs (always after a leading dot) the first arc must
// be 0, 1 or 2, and at most 39 the second under arcs 0 and 1.
uint32_t snmp_validate_and_count(const char* text, int check_first_arcs);
// New OID container (smi_type 6) from dotted text with the first-arc check;
// NULL for invalid text.
snmp_container* snmp_create_oid_container(const char* text);
// New OID container from n sub-identifiers; NULL when n is 0.
snmp_container* snmp_create_oid_container_by_int(const uint32_t* subids, uint32_t n);
// Replace the contents of an OID container (first-arc check on).
snmp_container* snmp_fill_container_with_oid(snmp_container* c, const char* text);
snmp_container* snmp_fill_container_with_oid_by_int(snmp_container* c, const uint32_t* subids, uint32_t n);
// Append to an OID container: the arcs of a text (first-arc check only after a
// leading dot), n sub-identifiers (n >= 1), n octets as one sub-identifier
// each (n >= 1), or every sub-identifier of another OID container.
snmp_container* snmp_expand_oid_container(snmp_container* c, const char* text);
snmp_container* snmp_expand_oid_container_by_int(snmp_container* c, const uint32_t* subids, uint32_t n);
snmp_container* snmp_expand_oid_container_by_oct(snmp_container* c, const uint8_t* octets, uint32_t n);
snmp_container* snmp_expand_oid_container_by_oid(snmp_container* c, const snmp_container* other);
// Sub-identifier number index (from 0) into *out: 0; SNMP_RC_NOK when c is no
// OID container or index is not below size_in_use.
int snmp_oid_next_subid(const snmp_container* c, uint32_t* out, uint32_t index);
// -1, 0 or 1. n = 0: SNMP's lexicographic order (a prefix sorts first); n = k:
// whether the first k sub-identifiers agree (when one OID is shorter than k,
// the length decides). SNMP_RC_INVALID_OID when either is missing or no OID.
int snmp_compare_oid_subids(const snmp_container* a, const snmp_container* b, uint32_t n);
// OID order of two runs of sub-identifiers: -1, 0 or 1 (a prefix first).
int snmp_index_compare(const uint32_t* a, uint32_t an, const uint32_t* b, uint32_t bn);
// Dotted text without a leading dot, malloc'ed for the caller; NULL when c is
// missing or no OID.
char* snmp_oid_to_string(const snmp_container* c);

// ---------------------------------------------------------------- values

// A new container holding one value of ASN.1 type asn1_tag. data points at a
// native integer of 1, 2 or 4 octets (INTEGER sign-extended, 0x40 to 0x43
// zero-extended); two native 32-bit words, high first (Counter64, length 8);
// the octets (OCTET STRING, Opaque); the dotted text (OID, length characters);
// nothing (NULL and the exceptions). NULL for another tag or length, an
// invalid OID text or no memory.
snmp_container* snmp_create_value_container(const void* data, uint32_t length, uint8_t asn1_tag, uint8_t tc_type);
// The same value rules into an existing container (access stays).
snmp_container* snmp_replace_container_value(snmp_container* c, const void* data, uint32_t length,
                                             uint8_t asn1_tag, uint8_t tc_type);
// Copies source's value and type fields into destination (made when NULL,
// reused or moved otherwise); NULL when source is missing or no memory.
snmp_container* snmp_copy_container_value(snmp_container* destination, const snmp_container* source);
// A value container typed by the MIB tree's object types. The engine's MIB
// modules type their values themselves and the tree holds no object types, so
// this always fails: NULL.
snmp_container* snmp_create_value_container_for_oid(const snmp_container* name, const void* data, uint32_t length);

// ---------------------------------------------------------------- text

// Display text of any container, malloc'ed for the caller: decimal numbers,
// dotted IpAddress and OID, Counter64 as high.low, names for TruthValue,
// RowStatus and StorageType, durations for TimeTicks, octets as text when
// printable else '..'h. format 1 gives plain numbers instead of names and
// durations. NULL for a missing container or a representation without text.
char* snmp_value_to_string_format(const snmp_container* c, int format);
// "ticks - [d days, h hours, m minutes, ]s.hh seconds" in a static buffer that
// the next call overwrites.
const char* snmp_timeTicks_to_string(uint32_t ticks);
