// ServiceXMLConfigParser: reads the Windows service_list element, whose
// service children add service filters to the availability list:
//   <service_list>
//     <service name="component" service="ServiceName" fullname=".."
//              matchfullname="true" fullnameIsDisplayname="true"
//              includeChildProcesses="true" childApplicationCompName=".."/>
//   </service_list>
// name is required, and service, or with matchfullname fullname (the
// service name is then not compared); a service without them is ignored
// with an error.
#pragma once

#include "agent/XMLConfigParser.h"

class ServiceXMLConfigParser : public XMLConfigParser {
public:
    ServiceXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
};
