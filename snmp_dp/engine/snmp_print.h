// The engine's text tables (return codes, error statuses, security models
// and levels, PDU types, generic traps, type and textual-convention names),
// its diagnostic print routines, its version banner and its debug switches.
//
// Every print routine writes to standard output (the engine does not use the
// agent's trace library); callers decide whether to print. Routines that end
// a block (varbind list, value, container, message) flush standard output.
// Texts returned as const char* are static unless said otherwise.
#pragma once

#include "snmp_dp/engine/snmp_records.h"

// ---------------------------------------------------------------- texts

// Entry index of a table whose entry number count is its "unknown" text; an
// index at or above count (a negative one too) gives that entry.
const char* snmp_get_ptr_into_text_table(const char* const* table, unsigned long count, unsigned long index);
// RFC 3416 error-status text; "*** Unknown error-status ***" outside 0..18.
const char* snmp_get_ptr_to_error_text(long status);
const char* snmp_get_ptr_to_secModel_text(long model);
const char* snmp_get_ptr_to_secLevel_text(long level);
// "GetRequest" ... "Report"; "Unknown" for any other type.
const char* snmp_get_ptr_to_pdu_type_text(uint8_t pduType);
// "coldStart" ... "enterpriseSpecific"; "*** unknownTrapType ***" otherwise.
const char* snmp_get_ptr_to_generic_trap_text(long generic);
// Name of an ASN.1 tag by its class and number; NULL for a class without names.
const char* snmp_get_ptr_to_type_text(uint8_t tag);
// Name of a textual convention; "*** No SNMP TC type ***" above 39.
const char* snmp_get_ptr_to_tc_text(uint8_t tc);
// "%d.%d.%d.%d ('%2.2x%2.2x%2.2x%2.2x'h)" of an IPv4 address, most
// significant octet first; static buffer.
const char* ipAddress_to_string(uint32_t address);
// The first 128 octets at most as lower-case hex; static buffer.
const char* bfr_to_hex_string(const uint8_t* data, uint32_t length);
// The part of a path after its last backslash, else after its last slash.
const char* snmp_strip_path(const char* path);

// ---------------------------------------------------------------- version banner

// "Norvale VELTRAP, 3.1.04-v3, Feb 28 2000, Compiled <build date and time>".
const char* snmp_get_ptr_to_version(void);
// Prints the banner and a line end.
void snmp_print_version(void* ignored);

// ---------------------------------------------------------------- prints

// Skip Counter64 values in varbind prints while 0 (the SNMPv1 trap print
// turns it off around its varbinds). Initially 1.
extern int do_counter64;

void snmp_print_ascii_and_hex(const uint8_t* data, uint32_t length, int width, const char* label);
void snmp_print_request(const snmp_request* request);
void snmp_print_request_in(const snmp_request* request);
void snmp_print_message(const snmp_message* message);
void snmp_print_trap_in(const snmp_trap_pdu* trap);
void snmp_print_varBinds(const snmp_varBind* varbinds, uint32_t n);
void snmp_print_value(const snmp_container* container);
void snmp_print_attributes(uint8_t smiType, uint8_t tcType);
void snmp_print_container(const snmp_container* container);
// A hook for printing a request's access policies; prints nothing.
void snmp_print_access_policies(const snmp_request* request);
void dump_bfr(const uint8_t* data, uint32_t length, const char* label);

// ---------------------------------------------------------------- debug switches

// Read by snmp_debug_init from SNMP_PRINTF (default 0), SNMP_ERROR (default 1)
// and SNMP_DUMP (default 0), as decimal numbers.
extern int snmp_debug_printf;
extern int snmp_debug_error;
extern int snmp_debug_dump;
// Reads the switches; prints the banner when SNMP_PRINTF or SNMP_DUMP is set
// or SNMP_ERROR is above 1. Returns its argument.
void* snmp_debug_init(void* argument);
