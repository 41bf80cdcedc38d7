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

#include "agent/XMLConfigParser.h"

class SNMPQueryClass;

class SNMPXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself for "snmp".
    SNMPXMLConfigParser();
    // Deletes a class left unfinished.
    ~SNMPXMLConfigParser() override;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    SNMPQueryClass* queryClass;  // being built; owned until its end tag
};
