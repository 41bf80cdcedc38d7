// RollupXMLConfigParser: see RollupXMLConfigParser.h.
#include "query_classes/rollup/RollupXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/rollup/RollupClass.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

namespace {

RollupXMLConfigParser rollupXMLConfigParser;

}  // namespace

RollupXMLConfigParser::RollupXMLConfigParser() : rollup(nullptr) { registerXMLConfigParser("rollup", this); }

void RollupXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("RollupXMLConfigParser::startElement");
    if (strcmp(name, "metric") == 0) {
        if (rollup == nullptr) return;
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        rollup->addMetricObject(metric);
        return;
    }
    if (strcmp(name, "rollup") != 0 || rollup != nullptr) return;
    static const char* const required[] = {"app", "ag", "rollupAg", "rollupAttr"};
    for (const char* attribute : required) {
        if (attributes == nullptr || attributes->get(attribute) == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "rollup element without %s: no rollup is made", attribute);
            return;
        }
    }
    rollup = new RollupClass(static_cast<const char*>(attributes->get("app")),
                             static_cast<const char*>(attributes->get("ag")),
                             static_cast<const char*>(attributes->get("rollupAg")),
                             static_cast<const char*>(attributes->get("rollupAttr")), queryClassList);
}

void RollupXMLConfigParser::endElement(const char* name) {
    if (strcmp(name, "rollup") != 0 || rollup == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(rollup);
    } else {
        delete rollup;
    }
    rollup = nullptr;
}
