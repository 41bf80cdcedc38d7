/*
 * Builds a CustomQueryClass from configuration elements as the XML reader reports them. A start
 * tag with the parser's own element name creates the class, metric tags that follow fill it, and
 * the matching end tag hands it to queryClassList. queryClass_ carries the state between these
 * calls: while it is null, metric tags and end tags do nothing, so a rejected element drops its
 * contents without further checks.
 */
#include "provider_server/BaseCustomXMLConfigParser.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AgentMain.h"
#include "agent/ConfigElement.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

CustomXMLConfigParser customXMLParser;

namespace {

// Returns the map's own pointer, not a copy; startElement takes null to mean that the attribute is
// missing.
char* attribute(HashMap* attributes, const char* name) {
    return const_cast<char*>(static_cast<const char*>(attributes->get(name)));
}

// What custom and jmx take alike.
const ConfigElement kCustom("custom", {{"app"}, {"ag"}, {"client_name"}, {"data_format"}});

}  // namespace

BaseCustomXMLConfigParser::~BaseCustomXMLConfigParser() {
    delete queryClass_;
    free(elementName_);
}

void BaseCustomXMLConfigParser::init(const char* elementName) {
    queryClass_ = nullptr;
    elementName_ = strdup(elementName);
    registerXMLConfigParser(elementName_, this);
}

void BaseCustomXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("BaseCustomXMLConfigParser::startElement");
    if (strcmp(name, elementName_) == 0) {
        char* app = attribute(attributes, "app");
        char* ag = attribute(attributes, "ag");
        char* clientName = attribute(attributes, "client_name");
        char* dataFormat = attribute(attributes, "data_format");
        if (app == nullptr || ag == nullptr || clientName == nullptr || dataFormat == nullptr) {
            TLG1_ALWAYS("ERROR: %s element needs app, ag, client_name and data_format - ignored\n", elementName_);
            return;
        }
        CustomProviderServer* server = CustomProviderServer::getCPS();
        // Without a server there is nothing to look the client up in, so the element is accepted
        // unchecked.
        if (server != nullptr && server->findClient(clientName) == nullptr) {
            // Every sample and restart decision needs the client's definition.
            TLG1_ALWAYS("ERROR: %s element for %s names no custom_provider_client %s defined before it - ignored\n",
                        elementName_, ag, clientName);
            return;
        }
        if (queryClass_ != nullptr) {
            // Deleting the unfinished class would end the whole server (a
            // custom class ends it when it goes): finish it instead.
            TLG1_ALWAYS("ERROR: %s element inside %s element for %s - closing the outer one first\n", elementName_,
                        elementName_, queryClass_->getAttributeGroup());
            // Passing the parser's own name gets past endElement's name test and leaves
            // queryClass_ null for the inner class. The inner end tag then finishes that one, and
            // the outer end tag finds null and does nothing; metrics between those two end tags
            // are dropped.
            endElement(elementName_);
        }
        queryClass_ = new CustomQueryClass(app, ag, clientName, dataFormat, ag, CustomProviderServer::provider());
    } else if (strcmp(name, "metric") == 0 && queryClass_ != nullptr) {
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        queryClass_->addMetricObject(metric);
    }
}

const ConfigElement* BaseCustomXMLConfigParser::elementTaken(const char* name) const {
    if (strcmp(name, "metric") == 0) return &metricElement();
    // elementName_ is null until init runs, and strcmp must not see it then.
    return elementName_ != nullptr && strcmp(name, elementName_) == 0 ? &kCustom : nullptr;
}

void BaseCustomXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("BaseCustomXMLConfigParser::endElement");
    // End tags of metric elements arrive here too and must leave the class open.
    if (strcmp(name, elementName_) != 0 || queryClass_ == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(queryClass_);
    } else {
        TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", queryClass_->getAttributeGroup());
        delete queryClass_;
    }
    // The class now belongs to the list or is gone; a pointer kept here would be deleted again by
    // the destructor.
    queryClass_ = nullptr;
}
