// SNMPQueryMetric: a column of an SNMP query class filled either from an
// OID (a table column, or a scalar object without its instance) or from one
// component of the table's index.
//
// Tests: tests/query_classes/snmp_query/SNMPQueryConfigTest.cpp.
#pragma once

#include "results/Metric.h"

class SNMPQueryMetric : public Metric {
public:
    SNMPQueryMetric();
    ~SNMPQueryMetric() override;

    // An OID column: keeps a copy of the dotted text.
    void init(const char* oid);
    // An index column: the position of the element's index child (0 first).
    void init(int position);

    // The dotted OID, or null for an index column.
    const char* getOID() const;
    int getIndex() const;
    bool getIsIndex() const;

private:
    char* oid;
    int indexPosition;  // -1 when none
    bool isIndex;
};
