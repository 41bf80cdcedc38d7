// The packet dump that the transport and the manager write when tracing asks
// for it, and the hex-text converter of the front ends' options. Below the
// configuration, so that the transport needs nothing above it.
#pragma once

#include <stdint.h>

// Hex dump of a packet on standard output; returns data.
const uint8_t* log_bfr(const uint8_t* data, uint32_t length, const char* label);
// count bytes from hex text ("0a-1B:2c"): 0; 1 text left over; SNMP_RC_NOK
// fewer bytes; SNMP_RC_NOT_FOUND no text.
int convert_string_to_hex(uint8_t* buffer, const char* text, int count);
