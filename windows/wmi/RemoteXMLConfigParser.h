// RemoteXMLConfigParser: the parser of the "remote" element, which configures
// a RemoteQueryClass:
//   <remote app="A" ag="G" ns="root\MSCluster" class="MSCluster_Node" attr="Name"
//           remoteNS="root\cimv2" remoteClass="Win32_Service">
//     <metric .../> (the host name) <metric metricName="State" .../> ...
//   </remote>
// A remote element without ns, class, attr, remoteNS or remoteClass is
// refused with an error trace.
#pragma once

#include "agent/XMLConfigParser.h"

class RemoteQueryClass;

class RemoteXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "remote".
    RemoteXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    RemoteQueryClass* current;  // being built; null outside a remote element
};
