// WmiParsing: see WmiParsing.h.
#include "windows/wmi/WmiParsing.h"

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "agent/XMLConfigParser.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "results/MetricXMLReader.h"
#include "results/ResultsManager.h"
#include "windows/wmi/WMIQueryMetric.h"

// Gives the WMI element parsers their common steps: look up and check attributes, build a column,
// and hand over the finished class. A null attribute map reads as one without attributes.
const char* wmiAttribute(const HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

bool hasWmiAttributes(const char* element, const HashMap* attributes, std::initializer_list<const char*> required) {
    TLG1_BLOCK("hasWmiAttributes");
    for (const char* attribute : required) {
        if (wmiAttribute(attributes, attribute) == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "%s element without %s: no table is made for it", element, attribute);
            return false;
        }
    }
    return true;
}

WMIQueryMetric* newWmiMetric(const HashMap* attributes) {
    WMIQueryMetric* metric = new WMIQueryMetric();
    initializeMetric(metric, attributes);
    // Has to follow initializeMetric: it converts the metric name and does nothing while that is
    // null.
    metric->initUnicodeName();
    return metric;
}

// Takes ownership in either case, so the caller must drop its pointer afterwards.
void addWmiClass(ResultsManager* queryClass) {
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(queryClass);
    } else {
        delete queryClass;
    }
}
