// SNMPWalk: one walk of an SNMP table (or one read of scalars) as a chain
// of GETNEXT requests that carry every OID column at once. It reads each
// answer into a row, or into the walk's end, and prepares the next request
// from it. A row's index is the least one any walking column answered
// with, and only the columns that answered with it hold a value there: a
// column without an entry in a row is empty in it.
//
// The walk owns which columns are done and the values of the current row
// (borrowed from that row's response, so valid until the response goes).
// Requests and responses stay the caller's.
//
// Tests: tests/query_classes/snmp_query/SNMPCollectionTest.cpp.
#pragma once

#include <stdint.h>

#include <vector>

struct snmp_container;
struct snmp_request;

class SNMPWalk {
public:
    // How one answer of a walk stands.
    enum class Answered {
        Row,       // a row: the columns that answered for it hold its values
        Again,     // no row yet: an SNMPv1 agent refused the step for columns at the end of its MIB
        End,       // the end of the table (or of the scalars)
        Disorder,  // an OID not after the one asked for, or none: a broken agent
        Error,     // an error status other than noSuchName, or a noSuchName naming no binding of the request
    };

    // columns: the first request, whose first count bindings name the OID
    // columns (borrowed; it outlives the walk). table false: scalar mode,
    // where the row is the first column's.
    SNMPWalk(const snmp_request* columns, int count, bool table);

    // Reads the response to asked: columns that left their column are done;
    // in a row, *rowColumn is a column that answered with the row's index.
    Answered readAnswer(const snmp_request* asked, const snmp_request* response, int* rowColumn);
    // Makes next (a response) the next GETNEXT: values emptied, every
    // walking column asks from the row (rowColumn's index; without a row
    // what it asked before), a column that is done what the first walking
    // one asks.
    void prepareNext(snmp_request* next, const snmp_request* asked, int rowColumn) const;
    // The value of OID column k in the current row; null when it has none.
    const snmp_container* value(int k) const;

    // Binding k's name or value of r; null when r has no binding k.
    static const snmp_container* nameOf(const snmp_request* r, int k);
    static const snmp_container* valueOf(const snmp_request* r, int k);

private:
    const snmp_request* columns_;
    const int count_;  // the OID columns: the bindings of every request
    const bool table_;
    std::vector<bool> done_;
    std::vector<const snmp_container*> values_;
};
