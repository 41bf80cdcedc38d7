// The numbers that tie an answer to its request: request-ids and SNMPv3
// msgIDs. They come from the platform's cryptographic random source, 31 bits
// and never 0, so that a peer that does not see our requests cannot guess
// them: counted ids let anyone who can send from an agent's address put
// forged rows into a table by trying the few next numbers.
#pragma once

#include <stdint.h>

// A new id, 1 to 2147483647.
int32_t snmp_new_id(void);

// For the tests that need known ids: from now on the ids are first, first + 1
// and so on (after 2147483647 comes 1); 0 goes back to the random source.
void snmp_ids_for_tests(int32_t first);
