// SNMPIndex: one component of an SNMP table's index, in the order the
// element's index children give. A row's OID carries the components after
// the column's OID; each collection decodes them anew into the integer or
// text value of its component (SNMPIndexChain::decode).
//
// Tests: tests/query_classes/snmp_query/SNMPQueryConfigTest.cpp.
#pragma once

#include <stdint.h>

#include "foundation/ListElement.h"

// How a component lies in the OID, by the indexType text that selects it.
enum INDEX_TYPE {
    INDEX_INTEGER = 0,          // "INTEGER": one sub-identifier
    INDEX_FIXED_STRING = 1,     // "FIXED_STRING": indexLen sub-identifiers, one character each
    INDEX_VARIABLE_STRING = 2,  // "VARIABLE_STRING": a length, then the characters (see SNMPIndexChain::decode)
    INDEX_IP_ADDRESS = 5,       // "IP_ADDRESS": four sub-identifiers, a dotted address
    INDEX_OID = 6,              // "OID": accepted, not decoded
};

class SNMPIndex : public ListElement {
public:
    static const char* const INTEGER_STRING;
    static const char* const FIXED_STRING_STRING;
    static const char* const VARIABLE_STRING_STRING;
    static const char* const IP_ADDRESS_STRING;
    static const char* const OID_STRING;

    // typeText null: INTEGER; a text of no type (compared exactly) is
    // reported and taken as INTEGER. lengthText by atoi, 0 when null.
    SNMPIndex(int ordinal, const char* typeText, const char* lengthText);
    ~SNMPIndex() override;

    SNMPIndex(const SNMPIndex&) = delete;
    SNMPIndex& operator=(const SNMPIndex&) = delete;

    INDEX_TYPE getType() const { return type; }
    int getIndex() const { return ordinal; }
    int getLen() const { return length; }
    uint32_t getIntVal() const { return intValue; }
    // The decoded text, or null before any; string components whose octets
    // are not all printable hold them in hexadecimal ("00 1A 2B 3C 4D 5E").
    const char* getStringVal() const { return stringValue; }
    void setIntVal(uint32_t value) { intValue = value; }
    // A last string component of an IMPLIED index (implied="true") is the
    // rest of the OID, never a length first.
    bool getImplied() const { return implied; }
    void setImplied(bool value) { implied = value; }
    // Keeps a copy; the previous text is released.
    void setStringVal(const char* text);

private:
    int ordinal;
    int length;
    INDEX_TYPE type;
    uint32_t intValue;
    char* stringValue;
    bool implied = false;
};
