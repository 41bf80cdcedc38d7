// SNMPXMLConfigParser: see SNMPXMLConfigParser.h.
#include "query_classes/snmp_query/SNMPXMLConfigParser.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

SNMPXMLConfigParser snmpXMLParser;

namespace {

const char* attribute(HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

}  // namespace

SNMPXMLConfigParser::SNMPXMLConfigParser() : queryClass(nullptr) { registerXMLConfigParser("snmp", this); }

SNMPXMLConfigParser::~SNMPXMLConfigParser() { delete queryClass; }

void SNMPXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("SNMPXMLConfigParser::startElement");
    if (strcmp(name, "snmp") == 0) {
        if (queryClass != nullptr) {
            TLG1_ALWAYS("ERROR: snmp element inside snmp element for %s - closing the outer one first\n",
                        queryClass->getAttributeGroup());
            endElement("snmp");
        }
        const char* app = attribute(attributes, "app");
        const char* ag = attribute(attributes, "ag");
        if (app == nullptr || ag == nullptr) {
            TLG1_ALWAYS("ERROR: snmp element needs app and ag - ignored\n");
            return;
        }
        queryClass = new SNMPQueryClass(app, ag, attribute(attributes, "name"), !getBoolean(attributes, "scalar"));
        return;
    }
    if (queryClass == nullptr) return;
    if (strcmp(name, "metric") == 0) {
        const char* oid = attribute(attributes, "oid");
        const char* index = attribute(attributes, "index");
        Metric* metric;
        if (oid != nullptr) {
            SNMPQueryMetric* column = new SNMPQueryMetric();
            initializeMetric(column, attributes);
            column->init(oid);
            queryClass->incrementOIDMetricCount();
            metric = column;
        } else if (index != nullptr) {
            SNMPQueryMetric* column = new SNMPQueryMetric();
            initializeMetric(column, attributes);
            column->init(atoi(index));
            metric = column;
        } else {
            metric = new Metric();
            initializeMetric(metric, attributes);
        }
        queryClass->addMetricObject(metric);
    } else if (strcmp(name, "index") == 0) {
        SNMPIndex* index =
            new SNMPIndex(queryClass->getIndexCount(), attribute(attributes, "indexType"), attribute(attributes, "indexLen"));
        queryClass->addIndexObject(index);
    }
}

void SNMPXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("SNMPXMLConfigParser::endElement");
    if (strcmp(name, "snmp") != 0 || queryClass == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(queryClass);
    } else {
        TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", queryClass->getAttributeGroup());
        delete queryClass;
    }
    queryClass = nullptr;
}
