// WMIXMLConfigParser: see WMIXMLConfigParser.h.
#include "windows/wmi/WMIXMLConfigParser.h"

#include <string.h>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "windows/wmi/WMIQueryClass.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiParsing.h"

namespace {

// Builds a WMIQueryClass from a wmi element. This static object registers itself when constructed;
// the start tag then creates the class in current, metric tags add columns to it, and the end tag
// passes it on.
WMIXMLConfigParser wmiXMLConfigParser;

}  // namespace

WMIXMLConfigParser::WMIXMLConfigParser() : current(nullptr) { registerXMLConfigParser("wmi", this); }

void WMIXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("WMIXMLConfigParser::startElement");
    if (strcmp(name, "metric") == 0) {
        // Columns of a refused wmi element end here too, since current is then null.
        if (current != nullptr) current->addMetricObject(newWmiMetric(attributes));
        return;
    }
    if (strcmp(name, "wmi") != 0 || current != nullptr) return;
    if (!hasWmiAttributes("wmi", attributes, {"ns", "class"})) return;
    current = new WMIQueryClass(wmiAttribute(attributes, "ns"), wmiAttribute(attributes, "class"),
                                wmiAttribute(attributes, "app"), wmiAttribute(attributes, "ag"));
}

void WMIXMLConfigParser::endElement(const char* name) {
    if (strcmp(name, "wmi") != 0 || current == nullptr) return;
    addWmiClass(current);
    // addWmiClass has taken the class over and may have deleted it, so the pointer must not be
    // used again.
    current = nullptr;
}
