// SNMPIndex: see SNMPIndex.h.
#include "query_classes/snmp_query/SNMPIndex.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"

// Holds one component of an SNMP table index: its description from the configuration and the value
// decoded last. The constructor finds the type by comparing the configured text with the constants
// below, and setIntVal or setStringVal later replaces the value. The object owns its text value
// and frees it.
const char* const SNMPIndex::INTEGER_STRING = "INTEGER";
const char* const SNMPIndex::FIXED_STRING_STRING = "FIXED_STRING";
const char* const SNMPIndex::VARIABLE_STRING_STRING = "VARIABLE_STRING";
const char* const SNMPIndex::IP_ADDRESS_STRING = "IP_ADDRESS";
const char* const SNMPIndex::OID_STRING = "OID";

// type starts as INDEX_INTEGER, and only a matching text changes it. A lengthText of "-1" is kept
// as -1, which SNMPIndexChain::decode takes to mean that a FIXED_STRING has no fixed length.
SNMPIndex::SNMPIndex(int ordinal, const char* typeText, const char* lengthText)
    : ordinal(ordinal),
      length(lengthText != nullptr ? atoi(lengthText) : 0),
      type(INDEX_INTEGER),
      intValue(0),
      stringValue(nullptr) {
    TLG1_ENTER("SNMPIndex::SNMPIndex");
    static const struct {
        const char* text;
        INDEX_TYPE type;
    } kTypes[] = {{INTEGER_STRING, INDEX_INTEGER},
                  {FIXED_STRING_STRING, INDEX_FIXED_STRING},
                  {VARIABLE_STRING_STRING, INDEX_VARIABLE_STRING},
                  {IP_ADDRESS_STRING, INDEX_IP_ADDRESS},
                  {OID_STRING, INDEX_OID}};
    if (typeText != nullptr) {
        bool known = false;
        for (const auto& k : kTypes) {
            if (strcmp(typeText, k.text) != 0) continue;
            type = k.type;
            known = true;
        }
        if (!known) TLG1_ALWAYS("Illegal SNMP index type found in configuration %s, defaulting to INTEGER", typeText);
    }
    TLG1_TRACE(TLG1_DETAIL1, "New SNMPIndex: %d %d %d\n", ordinal, (int)type, length);
}

SNMPIndex::~SNMPIndex() { free(stringValue); }

void SNMPIndex::setStringVal(const char* text) {
    // The old text is released before the new one is copied, so text must not be the pointer that
    // getStringVal returned.
    free(stringValue);
    stringValue = text != nullptr ? strdup(text) : nullptr;
}
