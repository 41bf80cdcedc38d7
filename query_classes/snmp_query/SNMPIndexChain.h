// SNMPIndexChain: the index components of one SNMP table (SNMPIndex), in
// the order the element's index children give, and their decoding from the
// sub-identifiers a row's OID carries after its column's OID. Each
// collection decodes them anew; the index columns then read their values.
//
// Tests: tests/query_classes/snmp_query/SNMPQueryConfigTest.cpp (decoding),
// tests/fuzz/snmp_index_fuzz.cpp.
#pragma once

#include <stdint.h>

#include <string>

#include "foundation/ListElement.h"

class SNMPIndex;
struct snmp_container;

// How octets show in a column: as text when the engine's rule says they are
// text (a final zero octet dropped), else in hexadecimal as
// "52 54 00 12 34 56". An index component is text only when every octet is
// printable (SNMPIndexChain::decode).
std::string octetsShown(const uint8_t* octets, uint32_t length);

class SNMPIndexChain {
public:
    SNMPIndexChain() = default;
    // Deletes the components.
    ~SNMPIndexChain();
    SNMPIndexChain(const SNMPIndexChain&) = delete;
    SNMPIndexChain& operator=(const SNMPIndexChain&) = delete;

    // Appends a component (ownership passes); null is ignored.
    void add(SNMPIndex* index);
    int count() const { return count_; }
    ListCursor cursor() const;
    // The component reached by stepping position times from the first; null
    // past the end.
    SNMPIndex* at(int position) const;

    // Decodes every component from the sub-identifiers of oid after base
    // (the column's OID); nothing when either is null. A component the OID
    // runs out for is traced and set to 0 or to what the OID held. A string
    // component takes its length from the sub-identifier ahead of it; the
    // last one takes the rest of the OID when it is IMPLIED, or when that
    // sub-identifier does not count exactly the ones after it.
    void decode(const snmp_container* base, const snmp_container* oid);

private:
    SNMPIndex* first_ = nullptr;
    SNMPIndex* last_ = nullptr;
    int count_ = 0;
};
