// WMIXMLConfigParser: the parser of the "wmi" element, which configures a
// WMIQueryClass:
//   <wmi ns="root\cimv2" class="Win32_Process" app="A" ag="G">
//     <metric metricName="ProcessId" .../> ... (one per column, in order)
//   </wmi>
// A wmi element without ns or class is refused with an error trace. The
// class joins the query-class list at its end tag.
#pragma once

#include "agent/XMLConfigParser.h"

class WMIQueryClass;

class WMIXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "wmi".
    WMIXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    WMIQueryClass* current;  // being built; null outside a wmi element
};
