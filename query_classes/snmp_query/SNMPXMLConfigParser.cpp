// SNMPXMLConfigParser: see SNMPXMLConfigParser.h.
#include "query_classes/snmp_query/SNMPXMLConfigParser.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"

// Builds an SNMPQueryClass from an snmp element and its children. This global object is
// constructed during static initialization, and its constructor passes the tag "snmp" to the base
// class. makeQueryClass creates the class from the element's own attributes, then addMetric and
// addChild fill it in.
SNMPXMLConfigParser snmpXMLParser;

SNMPXMLConfigParser::SNMPXMLConfigParser() : QueryClassXMLConfigParser("snmp") {}

SNMPQueryClass* SNMPXMLConfigParser::makeQueryClass(HashMap* attributes) {
    TLG1_ENTER("SNMPXMLConfigParser::makeQueryClass");
    const char* app = attribute(attributes, "app");
    const char* ag = attribute(attributes, "ag");
    if (app == nullptr || ag == nullptr) {
        TLG1_ALWAYS("ERROR: snmp element needs app and ag - ignored\n");
        return nullptr;
    }
    // The flag is inverted: scalar set to true passes false as the last argument.
    return new SNMPQueryClass(app, ag, attribute(attributes, "name"), !getBoolean(attributes, "scalar"));
}

void SNMPXMLConfigParser::addMetric(SNMPQueryClass* queryClass, HashMap* attributes) {
    const char* oid = attribute(attributes, "oid");
    const char* index = attribute(attributes, "index");
    if (oid == nullptr && index == nullptr) {
        QueryClassXMLConfigParser::addMetric(queryClass, attributes);
        return;
    }
    SNMPQueryMetric* column = new SNMPQueryMetric();
    initializeMetric(column, attributes);
    // An oid wins when both attributes are given. Only this branch raises the OID count, so index
    // columns stay out of it.
    if (oid != nullptr) {
        column->init(oid);
        queryClass->incrementOIDMetricCount();
    } else {
        column->init(atoi(index));
    }
    queryClass->addMetricObject(column);
}

void SNMPXMLConfigParser::addChild(SNMPQueryClass* queryClass, const char* name, HashMap* attributes) {
    if (strcmp(name, "index") != 0) return;
    // The count of components so far becomes the new one's position, so it is read before
    // addIndexObject.
    SNMPIndex* index =
        new SNMPIndex(queryClass->getIndexCount(), attribute(attributes, "indexType"), attribute(attributes, "indexLen"));
    index->setImplied(getBoolean(attributes, "implied"));
    queryClass->addIndexObject(index);
}
