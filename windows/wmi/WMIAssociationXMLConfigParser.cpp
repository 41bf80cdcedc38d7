// WMIAssociationXMLConfigParser: see WMIAssociationXMLConfigParser.h.
#include "windows/wmi/WMIAssociationXMLConfigParser.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "windows/wmi/WMIAssociationGroup.h"
#include "windows/wmi/WMIQueryMetric.h"
#include "windows/wmi/WmiParsing.h"

namespace {

// Turns the tags of one association element into a WMIAssociationGroup. Constructing this static
// object registers it as the element's parser. The start tag puts a new group in current, the tags
// inside fill it, and the end tag hands it to addWmiClass or deletes it. The flag refused carries
// the verdict on a bad class element from its start tag to that end tag.
WMIAssociationXMLConfigParser wmiAssociationXMLConfigParser;

const char* const classElements[2] = {"class1", "class2"};

}  // namespace

WMIAssociationXMLConfigParser::WMIAssociationXMLConfigParser()
    : current(nullptr), refused(false), inClass{false, false} {
    registerXMLConfigParser("wmi_association", this);
}

void WMIAssociationXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("WMIAssociationXMLConfigParser::startElement");
    if (strcmp(name, "wmi_association") == 0) {
        // On refusal current stays null, so the class and metric tags that follow are ignored as
        // well.
        if (current != nullptr || !hasWmiAttributes(name, attributes, {"ns", "parentClass"})) return;
        current = new WMIAssociationGroup(wmiAttribute(attributes, "app"), wmiAttribute(attributes, "ag"),
                                          wmiAttribute(attributes, "ns"), wmiAttribute(attributes, "parentClass"));
        refused = false;
        inClass[0] = inClass[1] = false;
        return;
    }
    if (current == nullptr) return;
    for (int i = 0; i < 2; i++) {
        if (strcmp(name, classElements[i]) != 0) continue;
        inClass[i] = true;
        if (!hasWmiAttributes(name, attributes, {"pathAttr"}) ||
            !current->addFirstWMIAssociationClass(i, wmiAttribute(attributes, "pathAttr"))) {
            // The group is kept until its end tag, so that the metrics still to come have an
            // owner.
            refused = true;
        }
        return;
    }
    if (strcmp(name, "metric") != 0) return;
    WMIQueryMetric* metric = newWmiMetric(attributes);
    // The open class element decides where the column goes; outside both it belongs to the parent.
    if (inClass[0]) {
        current->addClassMetric(0, metric);
    } else if (inClass[1]) {
        current->addClassMetric(1, metric);
    } else {
        current->addParentClassMetric(metric);
    }
}

void WMIAssociationXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("WMIAssociationXMLConfigParser::endElement");
    if (current == nullptr) return;
    for (int i = 0; i < 2; i++) {
        if (strcmp(name, classElements[i]) == 0) inClass[i] = false;
    }
    if (strcmp(name, "wmi_association") != 0) return;
    // Catches a class element that never appeared, which no start tag could report. An earlier
    // refusal skips the loop, as its cause has been dealt with.
    for (int i = 0; i < 2 && !refused; i++) {
        if (!current->hasPathAttr(i)) {
            TLG1_TRACE(TLG1_ERROR, "wmi_association element without %s: no table is made for it", classElements[i]);
            refused = true;
        }
    }
    if (refused) {
        delete current;
    } else {
        addWmiClass(current);
    }
    current = nullptr;
}
