// LogMonitorXMLConfigParser: see LogMonitorXMLConfigParser.h.
#include "query_classes/log_monitor/LogMonitorXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/log_monitor/LogMonitorQueryClass.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

namespace {

// Turns the parse events of one log_monitor element at a time into a query class. The start tag
// stores the attributes, characters gathers the metafile text, the end of mdl_stream builds the
// class in current, metric tags then add to that class, and the closing tag hands it over and
// clears the state. This one static object registers itself as it is constructed, and what is
// known between events lives in its members.
LogMonitorXMLConfigParser logMonitorXMLConfigParser;

// Copies attribute name into value; false when it is absent.
bool take(const HashMap* attributes, const char* name, std::string* value) {
    const char* text = static_cast<const char*>(attributes != nullptr ? attributes->get(name) : nullptr);
    // An attribute that is present but empty still counts as set; an absent one, or a null map,
    // leaves value unchanged.
    if (text == nullptr) return false;
    *value = text;
    return true;
}

}  // namespace

LogMonitorXMLConfigParser::LogMonitorXMLConfigParser() : current(nullptr) {
    reset();
    registerXMLConfigParser("log_monitor", this);
}

// Drops current without deleting it, so its ownership must be settled first: endElement has by
// then added it to the list or deleted it.
void LogMonitorXMLConfigParser::reset() {
    inElement = false;
    hasApp = hasAg = hasSourceMap = hasSourceDescMap = false;
    app.clear();
    ag.clear();
    sourceMapAttr.clear();
    sourceDescMapAttr.clear();
    inMetafile = false;
    metafile.clear();
    current = nullptr;
}

void LogMonitorXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("LogMonitorXMLConfigParser::startElement");
    if (strcmp(name, "log_monitor") == 0) {
        if (inElement) return;  // no nesting
        reset();
        inElement = true;
        hasApp = take(attributes, "app", &app);
        hasAg = take(attributes, "ag", &ag);
        if (hasAg) {
            hasSourceMap = take(attributes, "sourceMapAttr", &sourceMapAttr);
            hasSourceDescMap = take(attributes, "sourceDescMapAttr", &sourceDescMapAttr);
        }
    } else if (strcmp(name, "mdl_stream") == 0) {
        // Once the class exists, a further mdl_stream is not collected: inMetafile stays false, so
        // its text is skipped and its end tag cannot replace current.
        inMetafile = current == nullptr;
        metafile.clear();
    } else if (strcmp(name, "metric") == 0) {
        if (current == nullptr) {
            const char* column = static_cast<const char*>(attributes != nullptr ? attributes->get("name") : nullptr);
            TLG1_TRACE(TLG1_ERROR, "log_monitor %s: no class for metric %s (metrics follow the mdl_stream)", ag.c_str(),
                       column != nullptr ? column : "");
            return;
        }
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        current->addMetricObject(metric);
    }
}

void LogMonitorXMLConfigParser::characters(const char* text) {
    // A comment inside the metafile splits its text into several runs.
    if (inMetafile && text != nullptr) metafile += text;
}

void LogMonitorXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("LogMonitorXMLConfigParser::endElement");
    if (strcmp(name, "mdl_stream") == 0) {
        // Outside a log_monitor element hasApp and hasAg are false, so a stray mdl_stream builds
        // nothing. An unset column is passed as null, not as an empty string, because the class
        // counts its mapped columns by testing for null.
        if (inMetafile && hasApp && hasAg && !metafile.empty()) {
            current = new LogMonitorQueryClass(app.c_str(), ag.c_str(), metafile.c_str(),
                                               hasSourceMap ? sourceMapAttr.c_str() : nullptr,
                                               hasSourceDescMap ? sourceDescMapAttr.c_str() : nullptr);
        }
        inMetafile = false;
    } else if (strcmp(name, "log_monitor") == 0 && inElement) {
        if (current == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "Do not have all the needed information to create the Log Monitor Class.");
        } else if (queryClassList != nullptr) {
            queryClassList->addClientClass(current);
        } else {
            delete current;
        }
        reset();
    }
}
