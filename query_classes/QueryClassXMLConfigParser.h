// QueryClassXMLConfigParser: the shape the parsers of the query-class
// elements share, written once. The element's start tag makes the class
// (the subclass says from which attributes, and traces why it makes none);
// its metric children become the class's columns through initializeMetric;
// its end tag hands the class to the process's query-class list. Between
// the two tags the parser owns the class, and it deletes one left
// unfinished (a document that ended inside the element).
//
// A start tag of the element inside an open one either closes the outer one
// first, with an error trace (Nesting::CloseOuter), or is ignored, its
// children going to the outer one (Nesting::KeepOuter).
//
// The parsers are static objects: one per element name, registered by the
// constructor while the program loads.
//
// Tests: each parser's own under tests/query_classes/, and
// tests/query_classes/QueryClassXMLConfigParserTest.cpp for the shared shape.
#pragma once

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "agent/XMLConfigParser.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"

template <class QueryClass>
class QueryClassXMLConfigParser : public XMLConfigParser {
public:
    enum class Nesting { CloseOuter, KeepOuter };

    ~QueryClassXMLConfigParser() override { delete building_; }

    // The element: a new class from makeQueryClass. Inside it, "metric" goes
    // to addMetric and any other child to addChild; outside it both are
    // ignored.
    void startElement(const char* name, HashMap* attributes) override {
        TLG1_ENTER("QueryClassXMLConfigParser::startElement");
        if (strcmp(name, elementName_) == 0) {
            if (building_ != nullptr) {
                if (nesting_ == Nesting::KeepOuter) return;
                TLG1_ALWAYS("ERROR: %s element inside %s element for %s - closing the outer one first\n",
                            elementName_, elementName_, building_->getAttributeGroup());
                endElement(elementName_);
            }
            building_ = makeQueryClass(attributes);
        } else if (building_ != nullptr) {
            if (strcmp(name, "metric") == 0) addMetric(building_, attributes);
            else addChild(building_, name, attributes);
        }
    }

    // The element's end tag: the class joins the query-class list (without
    // one it is deleted, with an error trace).
    void endElement(const char* name) override {
        TLG1_ENTER("QueryClassXMLConfigParser::endElement");
        if (strcmp(name, elementName_) != 0 || building_ == nullptr) return;
        if (queryClassList != nullptr) {
            queryClassList->addClientClass(building_);
        } else {
            TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", building_->getAttributeGroup());
            delete building_;
        }
        building_ = nullptr;
    }

protected:
    // Registers the parser under elementName, a text that lives for the
    // whole process.
    explicit QueryClassXMLConfigParser(const char* elementName, Nesting nesting = Nesting::CloseOuter)
        : elementName_(elementName), nesting_(nesting), building_(nullptr) {
        registerXMLConfigParser(elementName, this);
    }

    // The class of one start tag (ownership passes), or null, having traced
    // why, when the attributes lack what it needs.
    virtual QueryClass* makeQueryClass(HashMap* attributes) = 0;
    // One metric child: by default a plain Metric read by initializeMetric.
    virtual void addMetric(QueryClass* queryClass, HashMap* attributes) {
        Metric* metric = new Metric();
        initializeMetric(metric, attributes);
        queryClass->addMetricObject(metric);
    }
    // Any other child element; ignored unless the subclass reads it.
    virtual void addChild(QueryClass* queryClass, const char* name, HashMap* attributes) {
        (void)queryClass;
        (void)name;
        (void)attributes;
    }

    // An attribute's text (borrowed from the document), null when absent or
    // when there are no attributes.
    static const char* attribute(const HashMap* attributes, const char* name) {
        return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
    }

private:
    const char* elementName_;
    Nesting nesting_;
    QueryClass* building_;  // owned until its end tag; null outside the element
};
