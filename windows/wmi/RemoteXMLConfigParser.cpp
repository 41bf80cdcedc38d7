// RemoteXMLConfigParser: see RemoteXMLConfigParser.h.
#include "windows/wmi/RemoteXMLConfigParser.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "windows/wmi/RemoteQueryClass.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiParsing.h"

namespace {

// Turns a remote element into a RemoteQueryClass. This file-level object registers itself during
// static construction; from then on startElement creates the class and adds metrics to it, and
// endElement hands it to addWmiClass. The field current links these calls and is null between
// elements.
RemoteXMLConfigParser remoteXMLConfigParser;

}  // namespace

RemoteXMLConfigParser::RemoteXMLConfigParser() : current(nullptr) { registerXMLConfigParser("remote", this); }

void RemoteXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("RemoteXMLConfigParser::startElement");
    if (strcmp(name, "metric") == 0) {
        // After a refused remote element current is still null, so its metrics are dropped.
        if (current != nullptr) current->addMetricObject(newWmiMetric(attributes));
        return;
    }
    // A remote element inside an open one is ignored, as replacing current would lose the class
    // being built.
    if (strcmp(name, "remote") != 0 || current != nullptr) return;
    if (!hasWmiAttributes("remote", attributes, {"ns", "class", "attr", "remoteNS", "remoteClass"})) return;
    current = new RemoteQueryClass(wmiAttribute(attributes, "app"), wmiAttribute(attributes, "ag"),
                                   wmiAttribute(attributes, "ns"), wmiAttribute(attributes, "class"),
                                   wmiAttribute(attributes, "attr"), wmiAttribute(attributes, "remoteNS"),
                                   wmiAttribute(attributes, "remoteClass"));
}

void RemoteXMLConfigParser::endElement(const char* name) {
    if (strcmp(name, "remote") != 0 || current == nullptr) return;
    addWmiClass(current);
    current = nullptr;
}
