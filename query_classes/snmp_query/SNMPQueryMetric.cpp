// SNMPQueryMetric: see SNMPQueryMetric.h.
#include "query_classes/snmp_query/SNMPQueryMetric.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"

// Stores where a column's value comes from: an owned copy of an OID's text or an index position,
// with isIndex telling which init ran last. Until then the OID is null and the position -1. The
// getters return what is stored without checking the kind.
SNMPQueryMetric::SNMPQueryMetric() : oid(nullptr), indexPosition(-1), isIndex(false) {}

SNMPQueryMetric::~SNMPQueryMetric() { free(oid); }

void SNMPQueryMetric::init(const char* text) {
    // Releases the copy from an earlier init, so a pointer getOID gave out before is invalid from
    // here on.
    free(oid);
    oid = text != nullptr ? strdup(text) : nullptr;
    isIndex = false;
}

void SNMPQueryMetric::init(int position) {
    TLG1_ENTER("SNMPQueryMetric::init");
    indexPosition = position;
    isIndex = true;
    TLG1_TRACE(TLG1_DETAIL1, " init(index) - index=%d\n", position);
}

const char* SNMPQueryMetric::getOID() const {
    TLG1_ENTER("SNMPQueryMetric::getOID");
    TLG1_TRACE(TLG1_DETAIL1, " OID=%s", oid != nullptr ? oid : "");
    return oid;
}

int SNMPQueryMetric::getIndex() const {
    TLG1_ENTER("SNMPQueryMetric::getIndex");
    TLG1_TRACE(TLG1_DETAIL1, " index=%d", indexPosition);
    return indexPosition;
}

bool SNMPQueryMetric::getIsIndex() const { return isIndex; }
