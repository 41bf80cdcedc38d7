/*
 * Turns the cimom and metric elements of the configuration into query classes. One global parser
 * registers itself, then receives start and end tags and builds one class at a time in
 * queryClass_. The start tag of a cimom creates the class, metric tags add columns to it, and the
 * end tag hands it to queryClassList. While queryClass_ is null, metric tags and cimom end tags
 * have no effect.
 */
#include "query_classes/cim/CIMXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/cim/CIMQueryClass.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

// Constructing this object is what registers the parser.
CIMXMLConfigParser cimXMLConfigParser;

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

}  // namespace

CIMXMLConfigParser::CIMXMLConfigParser() : queryClass_(nullptr) { registerXMLConfigParser("cimom", this); }

CIMXMLConfigParser::~CIMXMLConfigParser() { delete queryClass_; }

void CIMXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("CIMXMLConfigParser::startElement");
    if (strcmp(name, "cimom") == 0) {
        const char* app = attribute(attributes, "app");
        const char* ag = attribute(attributes, "ag");
        const char* ns = attribute(attributes, "ns");
        const char* className = attribute(attributes, "class");
        const char* filter = attribute(attributes, "filter");
        if (queryClass_ != nullptr) {
            TLG1_ALWAYS("ERROR: cimom element inside cimom element for %s - closing the outer one first\n",
                        queryClass_->getAttributeGroup());
            // Ending the outer element here hands its class on instead of losing the pointer. The
            // outer element's own end tag later finds queryClass_ null and does nothing.
            endElement("cimom");
        }
        // Every request names the namespace and the class.
        if (app == nullptr || ag == nullptr || ns == nullptr || className == nullptr || className[0] == '\0') {
            TLG1_ALWAYS("ERROR: cimom element needs app, ag, ns and class - ignored\n");
            // queryClass_ is null here, so the metrics inside the ignored element are skipped as
            // well.
            return;
        }
        queryClass_ = new CIMQueryClass(app, ag, ns, className);
        if (filter != nullptr) queryClass_->setIndicationFilter(filter);
    } else if (strcmp(name, "metric") == 0 && queryClass_ != nullptr) {
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        queryClass_->addMetricObject(metric);
    }
}

void CIMXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("CIMXMLConfigParser::endElement");
    if (strcmp(name, "cimom") != 0 || queryClass_ == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(queryClass_);
    } else {
        TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", queryClass_->getAttributeGroup());
        delete queryClass_;
    }
    // Cleared on both paths, since the class now belongs to the list or is deleted; the destructor
    // would otherwise delete it again.
    queryClass_ = nullptr;
}
