// PerfmonXMLConfigParser: reads the perfmon element, one performance-counter
// class (QueryClass) per element:
//   <perfmon app=".." ag=".." class="Process" instance="*" showInstance="true">
//     <metric metricName="% Processor Time" .../>   a counter (English name)
//     <metric ... formula="..."/>                    a derived column
//   </perfmon>
// app, ag, class and instance are required; an element without one of them
// makes no class (its metrics are ignored).
#pragma once

#include "agent/XMLConfigParser.h"

class QueryClass;

class PerfmonXMLConfigParser : public XMLConfigParser {
public:
    PerfmonXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    QueryClass* current_;
};
