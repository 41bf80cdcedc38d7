// SNMPXMLConfigParser: reads an snmp element into an SNMPQueryClass and adds
// the class to the process's query-class list at its end tag:
//   <snmp app="A" ag="G" name="ifTable" [scalar="true"]>
//     <index indexType="INTEGER"/>                 (index components, in order)
//     <metric name="Index" index="0" .../>         (the first component's value)
//     <metric name="Descr" oid="1.3.6.1.2.1.2.2.1.2" type="STRING_DATA" .../>
//     <metric name="Rate" formula="..."/>          (derived)
//   </snmp>
//
// Tests: tests/query_classes/snmp_query/SNMPQueryConfigTest.cpp.
#pragma once

#include "query_classes/QueryClassXMLConfigParser.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"

class SNMPXMLConfigParser : public QueryClassXMLConfigParser<SNMPQueryClass> {
public:
    // Registers itself for "snmp".
    SNMPXMLConfigParser();

private:
    // Needs app and ag.
    SNMPQueryClass* makeQueryClass(HashMap* attributes) override;
    // A column with an oid, one with an index component's value, or a
    // derived one.
    void addMetric(SNMPQueryClass* queryClass, HashMap* attributes) override;
    // "index": the next index component.
    void addChild(SNMPQueryClass* queryClass, const char* name, HashMap* attributes) override;
};
