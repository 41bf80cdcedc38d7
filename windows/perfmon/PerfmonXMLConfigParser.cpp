// PerfmonXMLConfigParser: see PerfmonXMLConfigParser.h.
#include "windows/perfmon/PerfmonXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"
#include "windows/perfmon/QueryClass.h"
#include "windows/perfmon/QueryClassMetric.h"

namespace {

// Builds one QueryClass from each complete perfmon element and hands it to queryClassList when the
// element ends. The open class is held in current_ between startElement and endElement, and metric
// elements attach to it. This one static instance registers itself under "perfmon" when it is
// constructed.
PerfmonXMLConfigParser perfmonXMLConfigParser;

const char* attribute(const HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

}  // namespace

PerfmonXMLConfigParser::PerfmonXMLConfigParser() : current_(nullptr) { registerXMLConfigParser("perfmon", this); }

void PerfmonXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("PerfmonXMLConfigParser::startElement");
    if (strcmp(name, "metric") == 0) {
        if (current_ == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "metric %s outside a usable perfmon element - ignored",
                       attribute(attributes, "name") != nullptr ? attribute(attributes, "name") : "");
            return;
        }
        // A metric with op or formula is computed from other columns, so it becomes a plain column
        // and no PDH counter is requested for it.
        if (attribute(attributes, "op") != nullptr || attribute(attributes, "formula") != nullptr) {
            Metric* derived = new Metric();
            initializeMetric(derived, attributes);
            current_->addMetricObject(derived);
        } else {
            QueryClassMetric* counter = new QueryClassMetric();
            initializeMetric(counter, attributes);
            current_->addQuery(counter);
        }
        return;
    }
    // A perfmon element nested in an open one is ignored, so it cannot replace the class being
    // built.
    if (strcmp(name, "perfmon") != 0 || current_ != nullptr) return;
    for (const char* required : {"app", "ag", "class", "instance"}) {
        if (attribute(attributes, required) == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "perfmon element without %s: no class is made", required);
            // Leaves current_ null, which makes the metrics that follow take the ignored path
            // above.
            return;
        }
    }
    current_ =
        new QueryClass(attribute(attributes, "app"), attribute(attributes, "ag"), attribute(attributes, "class"),
                       attribute(attributes, "instance"), getBoolean(attributes, "showInstance"), indexDictionary);
}

void PerfmonXMLConfigParser::endElement(const char* name) {
    if (strcmp(name, "perfmon") != 0 || current_ == nullptr) return;
    // The list takes the finished class over; with no list it is deleted here.
    if (queryClassList != nullptr)
        queryClassList->addClientClass(current_);
    else
        delete current_;
    // Lets the next perfmon element start a class of its own.
    current_ = nullptr;
}
