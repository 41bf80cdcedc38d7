// BER primitives (X.690) as SNMP uses them: one decoder and one encoder per
// kind of element. The message codec is their caller.
//
// Decoding cursor: a pointer to the next octet and the count of octets left
// (*remaining). A decoder stores the tag it found in *tag, returns the
// pointer after what it consumed and lowers *remaining by that; it returns
// NULL on failure. Every length is checked against the octets left before it
// is used, so no decoder reads outside [p, p + *remaining). Refused: the
// high-tag-number form, indefinite lengths, lengths of more than four
// octets, contents longer than the octets left, numbers without content
// octets and numbers whose value their type cannot hold (leading octets that
// only repeat the sign are no part of the value).
//
// Encoding cursor: the write position (just after the free space) and the
// count of free octets before it (*free). An encoder writes its element right
// before the write position, returns the element's first octet as the new
// write position and lowers *free; NULL when the element does not fit. A
// whole message is thus written back to front, each constructed element's
// header after its contents, and nothing is ever moved.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// ---------------------------------------------------------------- decoders

// Length at p (avail octets readable), with the number of length octets (the
// first included) in *octets; SNMP_RC_NOK for the indefinite form, a truncated
// or over-long length.
long asn_readlen(const uint8_t* p, uint32_t avail, uint32_t* octets);
// Pointer after the length octets at p, the length in *length; NULL as above.
const uint8_t* asn_decode_length(const uint8_t* p, uint32_t avail, uint32_t* length);
// Header of the element at p: the content's length and the tag. The full
// header form leaves *remaining = the content length (decoding continues
// inside the element); the sub-header form only subtracts the header.
const uint8_t* asn_decode_header(const uint8_t* p, uint32_t* remaining, uint32_t* content, uint8_t* tag);
const uint8_t* asn_decode_sub_header(const uint8_t* p, uint32_t* remaining, uint32_t* content, uint8_t* tag);
// NULL-like element of any tag with an empty content.
const uint8_t* asn_decode_NULL(const uint8_t* p, uint32_t* remaining, uint8_t* tag);
// INTEGER (tag 0x02 only) from -2^31 to 2^32-1; a value above 2^31-1 (an
// unsigned one some agents send) keeps its last four octets.
const uint8_t* asn_decode_int(const uint8_t* p, uint32_t* remaining, uint8_t* tag, int32_t* value);
// Unsigned 32-bit number of any tag: at most 4 octets after leading zeros.
const uint8_t* asn_decode_u_int(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t* value);
// Unsigned 64-bit number of any tag into pair {high, low}: at most 8 octets
// after leading zeros; capacity is the pair's size in octets (8).
const uint8_t* asn_decode_u_int64(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t pair[2],
                                  uint32_t capacity);
// Octets of any tag into buffer, no terminator added. *length holds the
// buffer's capacity on entry and the content length on success; a content
// longer than the capacity fails and leaves *length unchanged.
const uint8_t* asn_decode_string(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint8_t* buffer,
                                 uint32_t* length);
// OBJECT IDENTIFIER of any tag into subids. *count holds the array's capacity
// on entry (at least 2) and the number of sub-identifiers on success. Fails
// for more sub-identifiers than the capacity, a sub-identifier above 2^32-1
// and a content that ends inside a sub-identifier.
const uint8_t* asn_decode_oid(const uint8_t* p, uint32_t* remaining, uint8_t* tag, uint32_t* subids,
                              uint32_t* count);

// ---------------------------------------------------------------- encoders

uint8_t* asn_encode_len_reverse(uint8_t* pos, uint32_t* free, uint32_t length);
uint8_t* asn_encode_header_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, uint32_t length);
// Signed value in the fewest two's-complement octets.
uint8_t* asn_encode_int_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, int32_t value);
// Unsigned value in the fewest octets whose leading bit is clear (1 to 5).
uint8_t* asn_encode_u_int_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, uint32_t value);
uint8_t* asn_encode_string_reverse(uint8_t* pos, uint32_t* free, uint8_t tag, const uint8_t* octets,
                                   uint32_t length);
// The container's value as one element tagged with its smi_type; *pos moves
// to the element's first octet. 0, SNMP_RC_OUT_OF_BUFFER, SNMP_RC_INVALID_OID
// or SNMP_RC_ENCODE_ERROR.
int asn_encode_primitive_reverse(uint8_t** pos, uint32_t* free, const snmp_container* container);
