// ScriptXMLConfigParser: see ScriptXMLConfigParser.h.
#include "query_classes/script/ScriptXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/script/ShellQueryClass.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

ScriptXMLConfigParser scriptXMLConfigParser;

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

}  // namespace

ScriptXMLConfigParser::ScriptXMLConfigParser() : current_(nullptr) { registerXMLConfigParser("script", this); }

ScriptXMLConfigParser::~ScriptXMLConfigParser() { delete current_; }

void ScriptXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("ScriptXMLConfigParser::startElement");
    if (strcmp(name, "script") == 0) {
        if (current_ != nullptr) {
            TLG1_ALWAYS("ERROR: script element inside script element for %s - closing the outer one first\n",
                        current_->getAttributeGroup());
            endElement("script");
        }
        const char* required[] = {"app", "ag", "command", "separator", "name"};
        for (const char* needed : required) {
            if (attribute(attributes, needed) != nullptr) continue;
            const char* group = attribute(attributes, "ag");
            TLG1_ALWAYS("ERROR: script element %s has no %s - ignored\n", group != nullptr ? group : "", needed);
            return;
        }
        current_ = new ShellQueryClass(attribute(attributes, "app"), attribute(attributes, "ag"),
                                       attribute(attributes, "command"), attribute(attributes, "separator"),
                                       attribute(attributes, "name"), getBoolean(attributes, "utf8_input"));
    } else if (strcmp(name, "metric") == 0 && current_ != nullptr) {
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        current_->addMetricObject(metric);
    }
}

void ScriptXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("ScriptXMLConfigParser::endElement");
    if (strcmp(name, "script") != 0 || current_ == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(current_);
    } else {
        TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", current_->getAttributeGroup());
        delete current_;
    }
    current_ = nullptr;
}
